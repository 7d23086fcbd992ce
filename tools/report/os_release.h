// SPDX-License-Identifier: Apache-2.0
// The distribution's name from the text of its os-release file
// (/etc/os-release, or /usr/lib/os-release): lines of KEY=VALUE, the value
// possibly in single or double quotes, with backslash escapes inside
// double quotes; comments and other lines are ignored.
#ifndef VELMO_REPORT_OS_RELEASE_H
#define VELMO_REPORT_OS_RELEASE_H

#include <string>

namespace velmo::report {

// PRETTY_NAME, else NAME and VERSION joined by a blank, else NAME alone;
// empty when the text names none. The result holds no newline.
std::string distributionName(const std::string &osRelease);

// The text of the machine's os-release file, empty when there is none.
std::string readOsRelease();

}  // namespace velmo::report

#endif  // VELMO_REPORT_OS_RELEASE_H
