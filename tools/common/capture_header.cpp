// SPDX-License-Identifier: Apache-2.0
#include "tools/common/capture_header.h"

namespace krelt::tools {

// Lays out the fixed six bytes and the link's name that precede the line bytes in a packet.
QByteArray capture_header(Direction direction, LinkKind kind, Content content, quint8 flags, const QString &link_name)
{
    QByteArray name = link_name.toUtf8();
    // Counted in UTF-8 bytes, not characters: a 300-byte name is cut to 255, the most its length
    // byte can hold.
    if (name.size() > capture_name_limit)
        name.truncate(capture_name_limit);
    QByteArray header;
    header.reserve(6 + name.size());
    header.append(char(capture_header_version));
    header.append(char(direction));
    header.append(char(kind));
    header.append(char(content));
    header.append(char(flags));
    header.append(char(name.size()));
    header.append(name);
    return header;
}

}  // namespace krelt::tools
