-- SPDX-License-Identifier: Apache-2.0
-- Wireshark dissector of the Krelt PLC's ASCII protocol, protocol name "krelt".
--
-- It reads two things:
--  * the captures that krelt, krelt-sim (--capture FILE) and the gateway write: pcap files of link
--    type DLT_USER0 whose every packet starts with the header below, then the bytes of the line;
--  * the protocol on TCP, on the port of the preference krelt.tcp_port (5020 by default), or on any
--    port with "Decode As" (tshark -d tcp.port==PORT,krelt); a frame split over several segments
--    is put together again.
--
-- Header, version 1 (the first byte says which layout follows):
--   0      version, 1
--   1      direction: 0 to the PLC, 1 from the PLC
--   2      link kind: 0 serial line, 1 TCP
--   3      content: 0 frame, 1 noise, 2 tail of a frame begun unseen, 3 extra bytes after a
--          frame, 4 incomplete frame (no end character)
--   4      flags: bit 0, the receiving tool dropped these bytes unread
--   5      N, the length of the link's name
--   6      the link's name, N bytes of UTF-8
--   6 + N  the bytes of the line
--
-- Preferences: krelt.tcp_port, and krelt.tag_table, a Lua file of a tag map's tags that
-- `krelt --tags FILE export-dissector` writes: each point a tag covers then shows the tag's name and
-- its typed, scaled value.
--
-- Install: copy or link this file into Wireshark's plugin folder (see "Captures and Wireshark" in
-- the project's README), or load it for one run with tshark -X lua_script:krelt_ascii.lua.
-- Request and reply fields that point at each other, and "request with no reply", need a second
-- pass in tshark (-2); Wireshark itself makes it when a packet is shown.

local krelt = Proto("krelt", "Krelt PLC ASCII protocol")

local STX, ETX = 0x02, 0x03
local default_tcp_port = 5020
-- A frame still without its end character after this many bytes is shown as incomplete.
local frame_limit = 65536

-- The PLC's register prefixes, searched longest first: address digits, frame characters of one
-- point, and the address distance from one point to the next.
local register_types = {}
local function prefixes(list, address_digits, frame_digits, step)
    for _, prefix in ipairs(list) do
        register_types[prefix] = { address_digits = address_digits, frame_digits = frame_digits, step = step }
    end
end
prefixes({ "DWX", "DWY", "DWM", "DWS", "DWT", "DWC", "DRT", "DRC" }, 4, 8, 1)
prefixes({ "DR", "DF", "DD" }, 5, 8, 1)
prefixes({ "WX", "WY", "WM", "WS", "WT", "WC" }, 4, 4, 16)
prefixes({ "X", "Y", "M", "S", "T", "C" }, 4, 1, 1)
prefixes({ "RT", "RC" }, 4, 4, 1)
prefixes({ "R", "D", "F" }, 5, 4, 1)

-- Type codes of a mixed read's elements: the prefix of the words they read, and how an element
-- address names them (bit areas by bytes: element address a is bit 8a; DRC from 200 on).
local mixed_types = {
    ["0"] = { prefix = "WX", bytes = true }, ["1"] = { prefix = "WY", bytes = true },
    ["2"] = { prefix = "WS", bytes = true }, ["3"] = { prefix = "WM", bytes = true },
    ["8"] = { prefix = "WT", bytes = true }, ["9"] = { prefix = "WC", bytes = true },
    [";"] = { prefix = "RT" }, ["<"] = { prefix = "RC" }, ["="] = { prefix = "D" },
    [">"] = { prefix = "R" }, ["?"] = { prefix = "F" }, ["|"] = { prefix = "DRC", offset = 200 },
}

local command_names = {
    ["42"] = "write one bit", ["44"] = "read bits", ["45"] = "write bits",
    ["46"] = "read registers", ["47"] = "write registers", ["15"] = "mixed read",
}

local error_names = {
    [0] = "accepted", [1] = "unknown command", [2] = "malformed frame", [3] = "wrong sum check",
    [4] = "address out of range", [5] = "unknown prefix or type code", [255] = "not a hex digit",
}

local direction_names = { [0] = "to the PLC", [1] = "from the PLC" }
local link_kind_names = { [0] = "serial line", [1] = "TCP" }
local content_names = {
    [0] = "frame", [1] = "noise", [2] = "tail of a frame begun unseen",
    [3] = "extra bytes after a frame", [4] = "incomplete frame",
}

local f = {
    version = ProtoField.uint8("krelt.header.version", "Header version"),
    direction = ProtoField.uint8("krelt.direction", "Direction", base.DEC, direction_names),
    link_kind = ProtoField.uint8("krelt.link_kind", "Link kind", base.DEC, link_kind_names),
    content = ProtoField.uint8("krelt.content", "Content", base.DEC, content_names),
    flags = ProtoField.uint8("krelt.flags", "Flags", base.HEX),
    dropped = ProtoField.bool("krelt.dropped", "Dropped unread by the receiver", 8, nil, 0x01),
    link_length = ProtoField.uint8("krelt.link_length", "Link name length"),
    link = ProtoField.string("krelt.link", "Link"),

    frame = ProtoField.bytes("krelt.bytes", "Bytes"),
    station = ProtoField.uint8("krelt.station", "Station", base.DEC),
    command = ProtoField.string("krelt.command", "Command"),
    count = ProtoField.uint16("krelt.count", "Count"),
    action = ProtoField.string("krelt.action", "Bit action"),
    address_text = ProtoField.string("krelt.address_text", "Address text"),
    prefix = ProtoField.string("krelt.prefix", "Prefix"),
    address = ProtoField.uint32("krelt.address", "Address"),
    value = ProtoField.uint32("krelt.value", "Value", base.HEX),
    error = ProtoField.uint8("krelt.error", "Error code", base.DEC, error_names),
    data = ProtoField.string("krelt.data", "Data"),
    groups = ProtoField.uint16("krelt.groups", "Groups"),
    group = ProtoField.none("krelt.group", "Group"),
    group_type = ProtoField.string("krelt.group.type_code", "Type code"),
    group_prefix = ProtoField.string("krelt.group.prefix", "Prefix"),
    group_address = ProtoField.uint16("krelt.group.address", "Element address", base.DEC_HEX),
    group_count = ProtoField.uint16("krelt.group.count", "Word count"),
    group_value = ProtoField.uint32("krelt.group.value", "Value", base.HEX),
    sum = ProtoField.uint8("krelt.sum", "Sum check", base.HEX),
    sum_computed = ProtoField.uint8("krelt.sum_computed", "Sum check computed", base.HEX),
    sum_ok = ProtoField.bool("krelt.sum_ok", "Sum check right"),
    request_in = ProtoField.framenum("krelt.request_in", "Request in", base.NONE, frametype.REQUEST),
    reply_in = ProtoField.framenum("krelt.reply_in", "Reply in", base.NONE, frametype.RESPONSE),
    response_time = ProtoField.relative_time("krelt.response_time", "Response time"),
    noise = ProtoField.bytes("krelt.noise", "Bytes outside a frame"),
    tag = ProtoField.string("krelt.tag", "Tag"),
    tag_value = ProtoField.string("krelt.tag.value", "Tag value"),
}
local field_list = {}
for _, field in pairs(f) do field_list[#field_list + 1] = field end
krelt.fields = field_list

local e = {
    bad_sum = ProtoExpert.new("krelt.bad_sum", "Wrong sum check", expert.group.CHECKSUM, expert.severity.ERROR),
    refusal = ProtoExpert.new("krelt.refusal", "The PLC refused the request", expert.group.RESPONSE_CODE,
        expert.severity.WARN),
    no_request = ProtoExpert.new("krelt.no_request", "Reply with no request", expert.group.SEQUENCE,
        expert.severity.WARN),
    no_reply = ProtoExpert.new("krelt.no_reply", "Request with no reply", expert.group.SEQUENCE,
        expert.severity.WARN),
    mismatch = ProtoExpert.new("krelt.mismatch", "Reply does not match its request", expert.group.SEQUENCE,
        expert.severity.WARN),
    noise = ProtoExpert.new("krelt.noise.expert", "Bytes outside a frame", expert.group.PROTOCOL,
        expert.severity.WARN),
    incomplete = ProtoExpert.new("krelt.incomplete", "Frame without its end character", expert.group.MALFORMED,
        expert.severity.ERROR),
    malformed = ProtoExpert.new("krelt.malformed", "Malformed frame", expert.group.MALFORMED,
        expert.severity.ERROR),
    dropped = ProtoExpert.new("krelt.dropped.expert", "The receiving tool dropped these bytes unread",
        expert.group.SEQUENCE, expert.severity.NOTE),
    header = ProtoExpert.new("krelt.header.unknown", "Unknown capture header", expert.group.UNDECODED,
        expert.severity.WARN),
}
krelt.experts = { e.bad_sum, e.refusal, e.no_request, e.no_reply, e.mismatch, e.noise, e.incomplete,
    e.malformed, e.dropped, e.header }

krelt.prefs.tcp_port = Pref.uint("TCP port", default_tcp_port, "The TCP port of the PLCs (and of krelt-sim)")
krelt.prefs.tag_table = Pref.string("Tag table", "", "A Lua file that krelt --tags FILE export-dissector wrote: "
    .. "each point's tag and typed value are shown")

-- Pairing of requests and replies, per link. Records are made on the first pass over a capture and
-- read on every later one. Wireshark calls init before every pass (tshark -2 makes two), so the
-- records are let go only when a pass begins with a packet not seen before: a new capture.
local records = {}  -- frame key -> record
local links = {}    -- link key -> { pending = key of the latest request without a reply }
local pass_begins = true

function krelt.init()
    pass_begins = true
end

local function begin_pass(pinfo)
    if pass_begins and not pinfo.visited then
        records = {}
        links = {}
    end
    pass_begins = false
end

-- Hexadecimal as the PLC and the driver write it: upper-case digits only ("0a" is no number).
local function hex_value(text)
    if text == nil or text == "" or not text:match("^[0-9A-F]+$") then return nil end
    return tonumber(text, 16)
end

-- A value's digits, as the driver reads them: any hexadecimal digit.
local function value_of(text)
    if text == nil or text == "" or not text:match("^%x+$") then return nil end
    return tonumber(text, 16)
end

-- Bit 0 of a byte, in plain arithmetic (bit32 is gone from the Lua 5.4 of newer Wireshark).
local function low_bit(value)
    return value % 2 == 1
end

local function frame_sum(raw, count)
    local sum = 0
    for i = 1, count do sum = (sum + raw:byte(i)) % 256 end
    return sum
end

local function address_text(prefix, address)
    local t = register_types[prefix]
    if not t then return prefix .. tostring(address) end
    return prefix .. string.format("%0" .. t.address_digits .. "d", address)
end

-- The prefix and address of an address text (R00100: "R", 100), and the digits it takes.
local function split_address(text)
    local prefix = text:match("^%u+")
    if not prefix then return nil end
    local t = register_types[prefix]
    local digits = t and t.address_digits or (#text - #prefix)
    local number = text:sub(#prefix + 1, #prefix + digits)
    if not number:match("^%d+$") then return nil end
    return prefix, tonumber(number), #prefix + digits
end

local function shorten(values)
    if #values > 8 then
        local shown = {}
        for i = 1, 8 do shown[i] = values[i] end
        return table.concat(shown, " ") .. " …"
    end
    return table.concat(values, " ")
end

-- A field of the `length` bytes at `at` of `frame`; a frame too short for them still gets the field,
-- with no bytes to point at.
local function add_at(tree, field, frame, at, length, value)
    if length > 0 and at >= 0 and at + length <= frame:len() then
        return tree:add(field, frame(at, length), value)
    end
    return tree:add(field, value)
end

local function arrow(direction)
    return direction == 0 and "→" or "←"
end

-- Typed values from a tag map: the preference krelt.tag_table names a Lua file that
-- `krelt --tags FILE export-dissector` writes, a list of the map's tags. Each point of a read's
-- reply or a write's request that a tag covers shows the tag's name and its typed, scaled value.
local tag_index = {}  -- "STATION PREFIX ADDRESS" of a tag's first point -> the tags there
local tag_table_read = nil  -- the file tag_index was read from

local function load_tag_table(path)
    tag_index = {}
    tag_table_read = path
    if path == nil or path == "" then return end
    local chunk, problem = loadfile(path)
    local ok, tags = false, nil
    if chunk then ok, tags = pcall(chunk) end
    if not chunk or not ok or type(tags) ~= "table" then
        report_failure("krelt: the tag table " .. path .. " cannot be read: " .. tostring(problem or tags))
        return
    end
    for _, tag in ipairs(tags) do
        if type(tag) == "table" and tag.station and tag.prefix and tag.address then
            local key = tag.station .. " " .. tag.prefix .. " " .. tag.address
            tag_index[key] = tag_index[key] or {}
            table.insert(tag_index[key], tag)
        end
    end
end

-- The IEEE 754 single of 32 raw bits, in plain arithmetic (string.unpack is not in Lua 5.2).
local function float_of(bits)
    local sign = bits >= 0x80000000 and -1 or 1
    local exponent = math.floor(bits / 0x800000) % 256
    local mantissa = bits % 0x800000
    if exponent == 255 then return mantissa == 0 and sign * math.huge or 0 / 0 end
    if exponent == 0 then return sign * mantissa * 2 ^ -149 end
    return sign * (1 + mantissa / 0x800000) * 2 ^ (exponent - 127)
end

-- The decimal value of BCD digits, or nil when a digit is above 9.
local function bcd_of(bits, digits)
    local value, scale = 0, 1
    for _ = 1, digits do
        local digit = bits % 16
        if digit > 9 then return nil end
        value = value + digit * scale
        scale = scale * 10
        bits = math.floor(bits / 16)
    end
    return value
end

local function number_text(value)
    if value ~= value then return "NaN" end
    if value == math.floor(value) and math.abs(value) < 2 ^ 53 then return string.format("%d", value) end
    return string.format("%.7g", value)
end

-- The typed value of `tag` from `words` (the points' values from its first on, each `digits`
-- characters on the line), as text; nil when the points are not all there.
local function tag_value_text(tag, words, digits)
    local points = tag.points or 1
    for i = 1, points do if words[i] == nil then return nil end end
    local kind = tag.type
    if kind == "bool" then
        local value = words[1]
        if tag.bit and tag.bit >= 0 then value = math.floor(value / 2 ^ tag.bit) % 2 end
        return value ~= 0 and "true" or "false"
    end
    if kind == "string" then
        local chars = {}
        for i = 1, points do
            local high, low = math.floor(words[i] / 256) % 256, words[i] % 256
            local first, second = high, low
            if tag.byte_order == "low-first" then first, second = low, high end
            chars[#chars + 1] = string.char(first)
            chars[#chars + 1] = string.char(second)
        end
        local text = table.concat(chars):sub(1, tag.length or #chars):gsub("%z.*", "")
        return string.format("%q", text)
    end
    -- Numbers: 16 bits of one point, or 32 bits of one 32-bit point or of two 16-bit points.
    local bits
    local wide = kind == "int32" or kind == "uint32" or kind == "float32" or kind == "bcd32"
    if wide and points == 2 then
        local first, second = words[1] % 65536, words[2] % 65536
        if tag.word_order == "high-first" then bits = first * 65536 + second else bits = second * 65536 + first end
    elseif wide then
        bits = words[1] % 4294967296
    else
        bits = words[1] % 65536  -- a 32-bit point reaches a host as its low 16 bits
    end
    local value
    if kind == "int16" then value = bits >= 0x8000 and bits - 0x10000 or bits
    elseif kind == "int32" then value = bits >= 0x80000000 and bits - 0x100000000 or bits
    elseif kind == "float32" then value = float_of(bits)
    elseif kind == "bcd16" then value = bcd_of(bits, 4)
    elseif kind == "bcd32" then value = bcd_of(bits, 8)
    else value = bits end
    if value == nil then return "not BCD" end
    value = value * (tag.scale or 1) + (tag.offset or 0)
    local text = number_text(value)
    if tag.unit and tag.unit ~= "" then text = text .. " " .. tag.unit end
    return text
end

-- The point context of the frame being read: its station and link (set by dissect_frame).
local point_context = { station = nil, link = nil }

-- The tags whose points all lie among `points` ({address, value, from, digits} in order, `step`
-- apart), each shown under `tree` with its name and value over the bytes of its points.
local function add_tags(frame, tree, prefix, points, step)
    if next(tag_index) == nil or point_context.station == nil then return end
    for i, point in ipairs(points) do
        local found = tag_index[point_context.station .. " " .. prefix .. " " .. point.address]
        if found then
            -- The tag of this link when one is named after it, else the first.
            local chosen = {}
            for _, tag in ipairs(found) do
                if tag.endpoint == point_context.link or tag.link == point_context.link then
                    table.insert(chosen, tag)
                end
            end
            if #chosen == 0 then chosen = found end
            local seen_bit = {}
            for _, tag in ipairs(chosen) do
                if tag.link == chosen[1].link then
                    local words = {}
                    for k = 1, tag.points or 1 do
                        local p = points[i + k - 1]
                        if p and p.address == point.address + (k - 1) * step then words[k] = p.value end
                    end
                    local text = tag_value_text(tag, words, point.digits)
                    if text and not seen_bit[tag.name] then
                        seen_bit[tag.name] = true
                        local last = points[i + (tag.points or 1) - 1]
                        local range = frame(point.from, last.from + last.digits - point.from)
                        local item = tree:add(f.tag, range, tag.name)
                        item:set_text(string.format("Tag %s = %s (%s)", tag.name, text, tag.type))
                        item:add(f.tag_value, range, text):set_generated()
                    end
                end
            end
        end
    end
end

-- The points of a read or write: `count` values of `digits` characters each from `at` (0-based in
-- the frame), added under `tree`, with the tags they hold; their texts go into `shown`.
local function add_values(frame, tree, at, count, digits, prefix, address, field, shown)
    local t = register_types[prefix]
    local step = t and t.step or 1
    local raw = frame:raw()
    local points = {}
    for i = 0, count - 1 do
        local from = at + i * digits
        if from + digits > #raw then break end
        local text = raw:sub(from + 1, from + digits)
        local value = value_of(text) or 0
        local label = address and address_text(prefix, address + i * step) or ("point " .. (i + 1))
        tree:add(field, frame(from, digits), value):set_text(string.format("%s: %s (%d)", label, text, value))
        shown[#shown + 1] = value_of(text) and text or "?"
        if address and value_of(text) then
            points[#points + 1] = { address = address + i * step, value = value, from = from, digits = digits }
        end
    end
    if address then add_tags(frame, tree, prefix, points, step) end
end

-- A request frame: its fields under `tree`, and what its reply needs to be read.
local function dissect_request(frame, tree, raw, body_from, body_to, command)
    local request = { command = command }
    local info = {}
    local body = raw:sub(body_from + 1, body_to)
    if command == "42" then
        local action = body:sub(1, 1)
        add_at(tree, f.action, frame, body_from, 1, action == "3" and "set" or action == "4" and "clear" or action)
        local prefix, address = split_address(body:sub(2))
        add_at(tree, f.address_text, frame, body_from + 1, #body - 1, body:sub(2))
        if prefix then
            add_at(tree, f.prefix, frame, body_from + 1, #prefix, prefix)
            add_at(tree, f.address, frame, body_from + 1 + #prefix, #body - 1 - #prefix, address)
        end
        info[#info + 1] = body:sub(2) .. (action == "3" and " set" or action == "4" and " clear" or " " .. action)
    elseif command == "44" or command == "45" or command == "46" or command == "47" then
        local count = hex_value(body:sub(1, 2))
        if not count then
            tree:add_proto_expert_info(e.malformed, "The count field is not upper-case hexadecimal")
            count = 0
        end
        add_at(tree, f.count, frame, body_from, math.min(2, #body), count)
        local writes = command == "45" or command == "47"
        local text = body:sub(3)
        local prefix, address, used = split_address(text)
        if not prefix then
            tree:add_proto_expert_info(e.malformed, "No address text")
            return request, body
        end
        if not writes then used = #text end
        add_at(tree, f.address_text, frame, body_from + 2, used, text:sub(1, used))
        add_at(tree, f.prefix, frame, body_from + 2, #prefix, prefix)
        add_at(tree, f.address, frame, body_from + 2 + #prefix, used - #prefix, address)
        local t = register_types[prefix]
        local digits = (command == "44" or command == "45") and 1 or (t and t.frame_digits or 4)
        request.prefix, request.address, request.count, request.digits = prefix, address, count, digits
        local count_text = count == 0 and "00 (256 or more)" or tostring(count)
        info[#info + 1] = text:sub(1, used) .. " ×" .. count_text
        if writes then
            local values_from = body_from + 2 + used
            local points = math.floor((body_to - values_from) / digits)
            if count ~= 0 and points ~= count then
                tree:add_proto_expert_info(e.malformed, string.format("%d values for a count of %d", points, count))
            end
            local shown = {}
            add_values(frame, tree, values_from, points, digits, prefix, address, f.value, shown)
            info[#info + 1] = shorten(shown)
        end
    elseif command == "15" then
        -- The frame carries the number of groups modulo 256, and each word count modulo 256 (00 is
        -- 256): the groups are as many as the frame holds.
        local n = hex_value(body:sub(1, 2))
        if not n then
            tree:add_proto_expert_info(e.malformed, "The number of groups is not upper-case hexadecimal")
            n = 0
        end
        add_at(tree, f.groups, frame, body_from, math.min(2, #body), n)
        request.groups = {}
        local texts = {}
        local at = body_from + 2
        local i = 0
        while at + 7 <= body_to do
            i = i + 1
            local element = raw:sub(at + 1, at + 7)
            local words = hex_value(element:sub(1, 2))
            if not words then
                tree:add_proto_expert_info(e.malformed, string.format("Group %d: the word count is not upper-case "
                    .. "hexadecimal", i))
                words = 0
            elseif words == 0 then
                words = 256
            end
            local code = element:sub(3, 3)
            local element_address = hex_value(element:sub(4, 7))
            if not element_address then
                tree:add_proto_expert_info(e.malformed, string.format("Group %d: the element address is not "
                    .. "upper-case hexadecimal", i))
                element_address = 0
            end
            local m = mixed_types[code]
            local name, address
            if m then
                address = m.bytes and element_address * 8 or element_address + (m.offset or 0)
                name = address_text(m.prefix, address)
            else
                name = string.format("type 0x%02X at %d", code:byte(), element_address)
            end
            local g = tree:add(f.group, frame(at, 7)):set_text(string.format("Group %d: %s ×%d", i, name, words))
            g:add(f.group_count, frame(at, 2), words)
            g:add(f.group_type, frame(at + 2, 1), code)
            if m then g:add(f.group_prefix, frame(at + 2, 1), m.prefix) end
            g:add(f.group_address, frame(at + 3, 4), element_address)
            request.groups[i] = { words = words, code = code, name = name, prefix = m and m.prefix,
                address = address, digits = code:byte() > 0x6F and 8 or 4 }
            if i <= 8 then texts[#texts + 1] = name .. " ×" .. words end
            at = at + 7
        end
        if i % 256 ~= n then
            tree:add_proto_expert_info(e.malformed, string.format("%d groups for a count of %d", i, n))
        end
        if at ~= body_to then
            tree:add_proto_expert_info(e.malformed, string.format("%d bytes after the last group", body_to - at))
        end
        info[#info + 1] = table.concat(texts, ", ") .. (i > 8 and string.format(", … (%d groups)", i) or "")
    elseif #body > 0 then
        add_at(tree, f.data, frame, body_from, #body, body)
        info[#info + 1] = body
    end
    return request, table.concat(info, " ")
end

-- A reply frame's data, read as its request asked (or as well as can be without it).
local function dissect_reply_data(frame, tree, raw, from, to, command, request, shown)
    local length = to - from
    if length <= 0 then return end
    tree:add(f.data, frame(from, length), raw:sub(from + 1, to))
    if request and request.command == command then
        if (command == "44" or command == "46") and request.digits then
            local points = math.floor(length / request.digits)
            if request.count ~= 0 and points ~= request.count then
                tree:add_proto_expert_info(e.mismatch,
                    string.format("%d values for a request of %d", points, request.count))
            end
            add_values(frame, tree, from, points, request.digits, request.prefix, request.address, f.value, shown)
        elseif command == "15" then
            local at = from
            for i, g in ipairs(request.groups) do
                local size = g.words * g.digits
                if at + size > to then
                    tree:add_proto_expert_info(e.mismatch, "The reply is shorter than its groups")
                    break
                end
                local sub = tree:add(f.group, frame(at, size)):set_text(string.format("Group %d: %s ×%d", i,
                    g.name, g.words))
                add_values(frame, sub, at, g.words, g.digits, g.prefix or "?", g.address, f.group_value, shown)
                at = at + size
            end
        end
    elseif command == "44" then
        add_values(frame, tree, from, length, 1, "?", nil, f.value, shown)
    elseif command == "46" and length % 4 == 0 then
        add_values(frame, tree, from, length / 4, 4, "?", nil, f.value, shown)
    end
end

-- Records one frame of a link on the first pass; pairs a reply with the latest request before it,
-- or with `credit` when given (a reply begun in an earlier TCP segment: the request it follows;
-- false when there was none). `key` is a text, "packet:index", unique in the capture.
local function pair(pinfo, key, link_key, direction, station_text, command, credit)
    local record = records[key]
    if record then return record end
    record = { number = pinfo.number, direction = direction, time = pinfo.rel_ts, station_text = station_text,
        command = command }
    records[key] = record
    local link = links[link_key]
    if not link then
        link = {}
        links[link_key] = link
    end
    if direction == 0 then
        link.pending = key
    else
        local request_key = link.pending
        if credit ~= nil then request_key = credit or nil end
        if request_key and not records[request_key].reply then
            records[request_key].reply = key
            record.request = request_key
        end
        if request_key == link.pending then link.pending = nil end
    end
    return record
end

local function nstime_of(seconds)
    local ns = math.floor(seconds * 1e9 + 0.5)
    return NSTime.new(math.floor(ns / 1e9), ns % 1e9)
end

-- One frame (from its start character) sent in `direction` on the link `link_key`; `key` names it
-- among all the frames of the capture. Returns the Info text.
local function dissect_frame(frame, pinfo, item, direction, link_key, key, complete, credit, link_name)
    local raw = frame:raw()
    local n = #raw
    item:add(f.frame, frame)
    if n < 5 then
        item:add_proto_expert_info(e.malformed, "Too short for a frame")
        return arrow(direction) .. " frame of " .. n .. " bytes"
    end
    local station_text, command = raw:sub(2, 3), raw:sub(4, 5)
    local station = hex_value(station_text)
    local station_item = item:add(f.station, frame(1, 2), station or 0)
    -- The driver writes both in upper-case digits and takes a reply only when they are its own.
    local refused = {}
    if not station then
        station_item:add_proto_expert_info(e.malformed, "The station field \"" .. station_text
            .. "\" is not two upper-case hexadecimal digits")
        refused[#refused + 1] = "station field"
    end
    local command_item = item:add(f.command, frame(3, 2), command)
    if command_names[command] then
        command_item:append_text(" (" .. command_names[command] .. ")")
    else
        command_item:add_proto_expert_info(e.malformed, "Unknown command \"" .. command .. "\"")
        refused[#refused + 1] = "command"
    end

    -- Up to the sum check and the end character, when the frame has them.
    local body_to = complete and math.max(5, n - 3) or n
    local info = { arrow(direction), station_text, command }
    local record = pair(pinfo, key, link_key, direction, station_text, command, credit)
    point_context.station, point_context.link = station, link_name
    local request_record = record.request and records[record.request]

    if direction == 0 then
        local request, text = dissect_request(frame, item, raw, 5, body_to, command)
        record.request_info = record.request_info or request
        if text ~= "" then info[#info + 1] = text end
        if record.reply then
            item:add(f.reply_in, records[record.reply].number)
        elseif pinfo.visited then
            item:add_proto_expert_info(e.no_reply)
        end
    else
        local error_text = raw:sub(6, 6)
        local error_code = 0
        if n >= 6 and error_text ~= "0" then error_code = value_of(error_text) or 255 end
        if n >= 6 then
            local error_item = item:add(f.error, frame(5, 1), error_code)
            if error_code ~= 0 then
                error_item:add_proto_expert_info(e.refusal, string.format("The PLC refused the request: error code %s (%s)",
                    error_text, error_names[error_code] or "unknown"))
            end
        end
        local shown = {}
        if request_record then
            if request_record.station_text ~= station_text or request_record.command ~= command then
                item:add_proto_expert_info(e.mismatch, string.format("The request was %s %s: the driver refuses "
                    .. "this reply", request_record.station_text or "?", request_record.command or "?"))
                refused[#refused + 1] = "another station or command"
            end
            dissect_reply_data(frame, item, raw, 6, body_to, command, request_record.request_info, shown)
            item:add(f.request_in, request_record.number)
            local elapsed = record.time - request_record.time
            item:add(f.response_time, nstime_of(elapsed))
        else
            item:add_proto_expert_info(e.no_request)
            dissect_reply_data(frame, item, raw, 6, body_to, command, nil, shown)
        end
        if error_code ~= 0 then
            info[#info + 1] = "error " .. error_text
        else
            -- "ok" only for what the driver would take: whole, its own station and command.
            if complete and #refused == 0 then info[#info + 1] = "ok" end
            if #shown > 0 then info[#info + 1] = shorten(shown) end
        end
    end

    if complete then
        local sent_text = raw:sub(n - 2, n - 1)
        local computed = frame_sum(raw, n - 3)
        local sent = value_of(sent_text)
        item:add(f.sum, frame(n - 3, 2), sent or 0)
        item:add(f.sum_computed, frame(n - 3, 2), computed):set_generated()
        local ok = sent_text == string.format("%02X", computed)
        local ok_item = item:add(f.sum_ok, frame(n - 3, 2), ok)
        ok_item:set_generated()
        if not ok then
            ok_item:add_proto_expert_info(e.bad_sum, string.format("Wrong sum check: sent %s, computed %02X",
                sent_text, computed))
            info[#info + 1] = "[bad sum]"
        end
    else
        item:add_proto_expert_info(e.incomplete)
        info[#info + 1] = string.format("[incomplete, %d bytes]", n)
    end
    if #refused > 0 then info[#info + 1] = "[refused: " .. table.concat(refused, ", ") .. "]" end
    item:append_text(", " .. table.concat(info, " "))
    return table.concat(info, " ")
end

local function dissect_outside(bytes, item, direction, content)
    item:add(f.noise, bytes)
    local what = content_names[content] or "bytes outside a frame"
    item:add_proto_expert_info(e.noise, string.format("%s: %d bytes", what, bytes:len()))
    local text = string.format("%s %s, %d bytes", arrow(direction), what, bytes:len())
    item:append_text(", " .. text)
    return text
end

-- The captures of our tools: header, then the bytes. Every packet gets an Info text, a header
-- that cannot be read too.
local function dissect_capture(tvb, pinfo, tree)
    local length = tvb:len()
    local item = tree:add(krelt, tvb())
    local version = length > 0 and tvb(0, 1):uint() or nil
    if length < 6 or version ~= 1 then
        local text = version == nil and "Empty packet" or version ~= 1 and ("Header version " .. version)
            or "Header cut short"
        item:add_proto_expert_info(e.header, text)
        pinfo.cols.info = "[" .. text .. ": not read]"
        return length
    end
    local name_length = tvb(5, 1):uint()
    local header_length = 6 + name_length
    if length < header_length then
        item:add_proto_expert_info(e.header, "Header cut short")
        pinfo.cols.info = "[Header cut short: not read]"
        return length
    end
    local direction, kind, content, flags = tvb(1, 1):uint(), tvb(2, 1):uint(), tvb(3, 1):uint(), tvb(4, 1):uint()
    local name = tvb(6, name_length):string(ENC_UTF_8)
    local header = item:add(tvb(0, header_length), "Capture header")
    header:add(f.version, tvb(0, 1))
    local direction_item = header:add(f.direction, tvb(1, 1))
    local kind_item = header:add(f.link_kind, tvb(2, 1))
    local content_item = header:add(f.content, tvb(3, 1))
    local flags_item = header:add(f.flags, tvb(4, 1))
    flags_item:add(f.dropped, tvb(4, 1))
    header:add(f.link_length, tvb(5, 1))
    header:add(f.link, tvb(6, name_length))
    header:append_text(string.format(": %s, %s, %s", direction_names[direction] or "?", name,
        content_names[content] or "?"))
    -- Values no version 1 writer gives: said so, and the packet read as well as it can be.
    local unknown = {}
    if not direction_names[direction] then
        direction_item:add_proto_expert_info(e.header, "Unknown direction " .. direction)
        unknown[#unknown + 1] = "direction " .. direction
    end
    if not link_kind_names[kind] then
        kind_item:add_proto_expert_info(e.header, "Unknown link kind " .. kind)
        unknown[#unknown + 1] = "link kind " .. kind
    end
    if not content_names[content] then
        content_item:add_proto_expert_info(e.header, "Unknown content " .. content)
        unknown[#unknown + 1] = "content " .. content
    end
    if flags > 1 then
        flags_item:add_proto_expert_info(e.header, string.format("Unknown flags 0x%02X", flags - flags % 2))
        unknown[#unknown + 1] = string.format("flags 0x%02X", flags)
    end
    local dropped = low_bit(flags)
    if dropped then header:add_proto_expert_info(e.dropped) end
    pinfo.cols.src = direction == 0 and "host" or "PLC " .. name
    pinfo.cols.dst = direction == 0 and "PLC " .. name or "host"
    local text
    if length == header_length then
        text = arrow(direction) .. " no bytes"
    else
        local bytes = tvb(header_length)
        if (content == 0 or content == 4) and bytes(0, 1):uint() == STX then
            text = dissect_frame(bytes, pinfo, item, direction, "capture " .. name, pinfo.number .. ":1", content == 0,
                nil, name)
        else
            text = dissect_outside(bytes, item, direction, content)
        end
    end
    if dropped then text = text .. " [dropped]" end
    if #unknown > 0 then text = text .. " [unknown header: " .. table.concat(unknown, ", ") .. "]" end
    pinfo.cols.info = text
    return length
end

-- The protocol on TCP: the frames of a segment, a frame that goes on in the next segment put
-- together with it, and the bytes around them. Each byte is looked at once: a frame still open at
-- the end of a segment is remembered with how far it was searched and the request it follows, so
-- the next segment goes on from there and a reply cut short is credited to its own request.
local function dissect_tcp(tvb, pinfo, tree)
    local length = tvb:len()
    local server_port = pinfo.match_uint
    if server_port == nil or server_port == 0 then server_port = krelt.prefs.tcp_port end
    local direction = pinfo.dst_port == server_port and 0 or 1
    local client = direction == 0 and tostring(pinfo.src) .. ":" .. pinfo.src_port
        or tostring(pinfo.dst) .. ":" .. pinfo.dst_port
    local link_key = "tcp " .. client .. " " .. server_port
    local server = (direction == 0 and tostring(pinfo.dst) or tostring(pinfo.src)) .. ":" .. server_port
    local link = links[link_key]
    if not link then
        link = { held = {} }
        links[link_key] = link
    end
    link.held = link.held or {}
    -- A frame begun in an earlier segment starts this data (first pass only: later passes get
    -- each reassembled frame once).
    local held = nil
    if not pinfo.visited then
        held = link.held[direction]
        link.held[direction] = nil
    end
    -- The bytes not looked at yet, copied once: `raw` holds those from `base` on.
    local base = held and math.min(held.searched, length) or 0
    local raw = length > base and tvb:raw(base, length - base) or ""
    local function byte_at(offset) return offset < base and STX or raw:byte(offset - base + 1) end
    local texts = {}
    local offset = 0
    local index = 0
    local after_frame = false
    while offset < length do
        if byte_at(offset) == STX then
            -- Up to the end character, or to the next start character when one comes first.
            local from = math.max(offset + 1, base)  -- the first byte not searched yet
            local last = math.min(length, offset + frame_limit)  -- one past the last byte to search
            local stop, complete = nil, false
            if from < last then
                local at = raw:find("[\2\3]", from - base + 1)
                if at and at + base - 1 < last then
                    complete = raw:byte(at) == ETX
                    stop = at + base - 1 + (complete and 1 or 0)
                end
            end
            if stop == nil and last == length and length - offset < frame_limit then
                link.held[direction] = { searched = length - offset,
                    credit = (held and offset == 0) and held.credit or (link.pending or false) }
                pinfo.desegment_offset = offset
                pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
                break
            end
            stop = stop or last
            index = index + 1
            local frame = tvb(offset, stop - offset)
            local item = tree:add(krelt, frame)
            item:add(f.direction, direction):set_generated()
            local credit = nil
            if held and offset == 0 and direction == 1 then credit = held.credit end
            texts[#texts + 1] = dissect_frame(frame, pinfo, item, direction, link_key, pinfo.number .. ":" .. index,
                complete, credit, server)
            after_frame = complete
            offset = stop
        else
            local stop = length
            local at = raw:find("\2", offset - base + 2, true)
            if at then stop = at + base - 1 end
            local bytes = tvb(offset, stop - offset)
            local item = tree:add(krelt, bytes)
            item:add(f.direction, direction):set_generated()
            texts[#texts + 1] = dissect_outside(bytes, item, direction, after_frame and 3 or 1)
            offset = stop
        end
    end
    if #texts > 0 then
        pinfo.cols.info = table.concat(texts, " ; ")
    else
        pinfo.cols.info = string.format("%s frame begun, %d bytes so far", arrow(direction), length)
    end
    return length
end

-- One protocol on both: a packet of the capture link type (which has no ports) starts with the
-- header. (A field of the frame's encapsulation is not there on a pass without a tree.)
function krelt.dissector(tvb, pinfo, tree)
    begin_pass(pinfo)
    if tag_table_read ~= krelt.prefs.tag_table then load_tag_table(krelt.prefs.tag_table) end
    pinfo.cols.protocol = "KRELT"
    if pinfo.src_port == 0 and pinfo.dst_port == 0 then return dissect_capture(tvb, pinfo, tree) end
    return dissect_tcp(tvb, pinfo, tree)
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, krelt)

local tcp_port_table = DissectorTable.get("tcp.port")
local registered_port = krelt.prefs.tcp_port
tcp_port_table:add(registered_port, krelt)
tcp_port_table:add_for_decode_as(krelt)

function krelt.prefs_changed()
    if registered_port ~= krelt.prefs.tcp_port then
        if registered_port ~= 0 then tcp_port_table:remove(registered_port, krelt) end
        registered_port = krelt.prefs.tcp_port
        if registered_port ~= 0 then tcp_port_table:add(registered_port, krelt) end
    end
end
