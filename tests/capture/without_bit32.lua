-- SPDX-License-Identifier: Apache-2.0
-- Loaded before the dissector in the tests: the Lua 5.4 of newer Wireshark has no bit32 library,
-- so the dissector is read here without it too.
_G.bit32 = nil
