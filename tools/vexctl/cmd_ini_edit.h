/*
 * vexctl ini edit and ini accept: the operator's ways to change a
 * checksum-validated file by hand (cmd_ini_edit.cpp), dispatched by
 * cmd_ini.cpp.
 */
#ifndef VEXCTL_CMD_INI_EDIT_H
#define VEXCTL_CMD_INI_EDIT_H

#include <string>

#include "tools/vexctl/vexctl.h"

namespace vexctl {

// `vexctl ini edit FILE`: a copy in $VISUAL / $EDITOR, checked against the
// library's reader, shown as a difference and saved by the file's save
// protocol under its lock.
int IniEditFile(const Context &ctx, const std::string &path);

// `vexctl ini accept FILE [--yes]`: seals a file that was edited by hand.
int IniAcceptFile(const Context &ctx, const std::string &path);

} // namespace vexctl

#endif
