// SPDX-License-Identifier: Apache-2.0
// Address texts as users write them: a register prefix and a decimal address, zero padding
// optional ("R100", "r00100", "WX16", "DRC200"), in a tag map also a bit number after a dot
// ("R120.3"). The one parser of them, for the command line, tag maps and register files alike.
#pragma once

#include "protocol/register_model.h"

#include <QString>

#include <optional>

namespace krelt {

struct AddressText
{
    const RegisterType *type = nullptr;  // the prefix's row of the register table
    int addr = 0;                        // up to six digits: whether the PLC has it is the caller's check
    int bit = -1;                        // N of ADDRESS.N; -1 without one
};

// What a text may hold besides a prefix and an address.
struct AddressForm
{
    bool lower_case = true;   // a prefix in any case ("r100"), else upper case only
    bool bit_number = false;  // ".N", one or two digits
};

enum class AddressFault {
    NotAnAddress,   // not one to three letters and one to six digits (and its bit number)
    UnknownPrefix,  // the form of one, but no prefix of the table
};

// The parsed text, or no value with what is wrong in *fault; for an unknown prefix, the prefix
// as written, upper case, in *prefix.
std::optional<AddressText> parse_address_text(const QString &text, AddressForm form, AddressFault *fault,
                                              QString *prefix = nullptr);

// The address text of a point: "R00100", "DRC0200".
QString address_text(const RegisterType &type, int addr);

// Every prefix of the table in its order, one space apart: "DWX DWY ... F".
QString known_prefixes();

}  // namespace krelt
