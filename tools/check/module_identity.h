// Which KoSound module a file is: a Windows DLL's version resource says its
// architecture and calling convention (the two 32-bit DLLs export the same
// names, and a host that calls one as the other corrupts its stack), its
// version; for kosound-check --module. Reads the file, bounded; runs nothing.
#pragma once

#include <string>

namespace kosound::check {

struct ModuleIdentity {
  bool known = false;
  std::string description;  // "KoSound sound plug-in, x86, __stdcall"
  std::string version;      // "0.1.0"
  std::string why;          // when not known
};
ModuleIdentity identifyModule(const std::string& path);

}  // namespace kosound::check
