// Helpers of the codec tests: frames written as their characters, and the
// register items of an item list.
#pragma once

#include "register_model.h"

#include <QByteArray>
#include <QList>

#include <cstring>

namespace frame_text {

// The start character, `text`, the end character.
inline QByteArray framed(const QByteArray &text)
{
    return '\x02' + text + '\x03';
}

// A reply or request with a correct sum check: start, `body`, sum, end.
inline QByteArray with_sum(const QByteArray &body)
{
    QByteArray frame = '\x02' + body;
    const unsigned sum = krelt::sum_check(frame.constData(), frame.size());
    return frame + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0') + '\x03';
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

inline QByteArray name_of(const krelt::RegisterItem &item)
{
    return QByteArray(item.name, int(strnlen(item.name, sizeof item.name)));
}

inline QByteArray value_of(const krelt::RegisterItem &item)
{
    return QByteArray(item.value, int(strnlen(item.value, sizeof item.value)));
}

} // namespace frame_text
