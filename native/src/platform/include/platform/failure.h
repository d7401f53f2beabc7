#pragma once

// Why creating a file failed, told from the system's error number rather than from
// the text, which each system words (and translates) its own way.

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace platform {

// Whether an errno value means the system refuses writing there: no permission, or a
// file system mounted read-only.
bool posix_write_refused(int code);
// Whether a Windows system error code means the same: access denied, a write-protected
// or absent medium, a locked drive, a privilege the process lacks.
bool windows_write_refused(uint32_t code);
// The table of the system this program runs on. Both tables are built everywhere, so
// either can be tested on any system.
bool write_refused(int code);

// `error`, the system's refusal to create or replace a file at `path`, marked with
// its cause when the system's answer tells it: Cause::NotWritable when writing there
// is refused, else Cause::FolderMissing when `path`'s folder does not exist (or is no
// folder). The text never changes; an error already marked keeps its cause.
base::Error creation_failure(base::Error error, std::string_view path);

}  // namespace platform
