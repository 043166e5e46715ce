// SPDX-License-Identifier: Apache-2.0
// Whether the host runs the Qt this plug-in was built for. A host of the other Qt major hands over
// link objects of its own Qt, which this plug-in's Qt would take for its own and corrupt; so the
// plug-in looks at the process first and refuses such a host before it touches anything of it.
#pragma once

#include <QString>

namespace krelt {

// Empty when the host's application object is of this plug-in's Qt; else the one line that says why
// no driver is made, naming this plug-in's Qt and the host's.
QString foreign_host_reason();

}  // namespace krelt
