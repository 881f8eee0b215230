// The registry script of the crash-reporting switch: it sets, or deletes, the key under which
// the system's error reporting keeps dumps of the game executable's crashes ("LocalDumps" for
// "quor.dat"). Registry editor format version 5: UTF-8 without a byte-order mark, every line
// ended by one LF.
//
// On, seven lines:
//   Windows Registry Editor Version 5.00
//   (empty)
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\Windows Error Reporting\LocalDumps\quor.dat]
//   "DumpFolder"="<the crash folder>"      where dumps are written
//   "DumpCount"=dword:0000000a             at most ten dumps are kept
//   "DumpType"=dword:00000000              a custom dump, as CustomDumpFlags says
//   "CustomDumpFlags"=dword:00001965       data segments, handle data, unloaded modules,
//                                          indirectly referenced memory, process and thread
//                                          data, full memory info, thread info
// Off, the fixed 131 bytes of the first two lines and the key with a '-' after the '[', which
// deletes the key with its values.
//
// The crash folder is written as the game sees it (under Wine: "Z:" and the path with '\'):
// bytes that are no UTF-8 become U+FFFD, every '\' is doubled and every '"' written '\"'. The
// script is imported with raised rights, so a folder holding a control character (which could
// end the line and add lines of its own) is refused.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qz::crash {

inline constexpr std::string_view kRegistryScriptName = "quor_wer_setup.reg";

inline constexpr std::string_view kControlCharacterInFolder =
    "crash folder path contains a control character";

// The script that switches crash dumps on into `dump_folder`, or off (`dump_folder` unused).
// Fails with kControlCharacterInFolder.
Result<std::string> crash_registry_script(bool enable, std::string_view dump_folder);

}  // namespace qz::crash
