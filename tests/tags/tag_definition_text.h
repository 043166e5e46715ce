// SPDX-License-Identifier: Apache-2.0
// Tags for the tests, written as a test table writes them: an address, a type and options
// such as "word_order=high-first scale=0.1 offset=-5 length=8 count=3 access=read-write".
#pragma once

#include "tags/tag.h"

#include <QStringList>
#include <QTest>

namespace tag_text {

// Turns one row of a test table into a tag. The options are split at spaces into key=value pairs
// that fill a TagDefinition, and tag_of passes that to make_tag and unwraps the result. Keys left
// out keep the definition's own defaults, and an unknown key or a refused tag ends the test
// program through qFatal.
inline krelt::tags::TagDefinition definition_of(const QString &address, const QString &type, const QString &options)
{
    krelt::tags::TagDefinition definition;
    definition.name = QStringLiteral("t");
    definition.address = address;
    definition.type = type;
    for (const QString &option : options.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString key = option.section(QLatin1Char('='), 0, 0);
        // Everything after the first '=' is the value, so a value may hold '=' itself but no
        // space.
        const QString value = option.section(QLatin1Char('='), 1);
        if (key == QLatin1String("word_order"))
            definition.word_order = value;
        else if (key == QLatin1String("byte_order"))
            definition.byte_order = value;
        else if (key == QLatin1String("access"))
            definition.access = value;
        else if (key == QLatin1String("scale"))
            definition.scale = value.toDouble();
        else if (key == QLatin1String("offset"))
            definition.offset = value.toDouble();
        else if (key == QLatin1String("length"))
            definition.length = value.toInt();
        else if (key == QLatin1String("count"))
            definition.count = value.toInt();
        else
            qFatal("unknown option in a test table: %s", qPrintable(key));
    }
    return definition;
}

// For rows whose tag must be valid: a test of a refusal needs make_tag itself, because a refusal
// here aborts with make_tag's reason.
inline krelt::tags::Tag tag_of(const QString &address, const QString &type, const QString &options,
                               int max_points = krelt::tags::default_max_points)
{
    krelt::tags::TagProblem problem;
    const std::optional<krelt::tags::Tag> tag =
        krelt::tags::make_tag(definition_of(address, type, options), max_points, &problem);
    if (!tag)
        qFatal("test tag %s %s refused: %s", qPrintable(address), qPrintable(type), qPrintable(problem.reason));
    return *tag;
}

}  // namespace tag_text
