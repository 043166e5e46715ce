// SPDX-License-Identifier: Apache-2.0
// Helpers of the codec tests: frames written as their characters, and the
// register items of an item list.
#pragma once

#include "protocol/register_model.h"
#include "tests/support_common/frames.h"

#include <QByteArray>
#include <QList>

#include <cstring>

namespace frame_text {

// The start character, `text`, the end character.
using krelt::test::framed;

// A reply or request with a correct sum check: start, `body`, sum, end. The sum is the codec's own
// (its values are checked against written-out frames in the register model's test).
inline QByteArray with_sum(const QByteArray &body)
{
    const QByteArray head = '\x02' + body;
    return framed(body + krelt::test::sum_digits(krelt::sum_check(head.constData(), head.size())));
}

inline QList<krelt::RegisterItem> items_of(const QByteArray &list)
{
    QList<krelt::RegisterItem> items;
    for (int at = 0; at + int(sizeof(krelt::RegisterItem)) <= list.size(); at += int(sizeof(krelt::RegisterItem))) {
        krelt::RegisterItem item;
        memcpy(&item, list.constData() + at, sizeof item);
        items.append(item);
    }
    return items;
}

// An item list made by hand: one item per name, each with `digits` and its value text (none for a read).
inline QByteArray item_list(const QList<QByteArray> &names, int digits, const QList<QByteArray> &values = {})
{
    QByteArray list;
    for (int k = 0; k < names.size(); ++k) {
        krelt::RegisterItem item{};
        memcpy(item.name, names[k].constData(), size_t(qMin(names[k].size(), int(sizeof item.name))));
        item.name_len = names[k].size();
        item.digits = digits;
        if (k < values.size())
            memcpy(item.value, values[k].constData(), size_t(qMin(values[k].size(), int(sizeof item.value))));
        list.append(reinterpret_cast<const char *>(&item), int(sizeof item));
    }
    return list;
}

inline QByteArray name_of(const krelt::RegisterItem &item)
{
    return QByteArray(item.name, int(strnlen(item.name, sizeof item.name)));
}

inline QByteArray value_of(const krelt::RegisterItem &item)
{
    return QByteArray(item.value, int(strnlen(item.value, sizeof item.value)));
}

}  // namespace frame_text
