#pragma once
// The commands of the tavor tool. Each answers the process exit status (0 success, 1 failure);
// main has checked the number of operands; usage errors raise UsageError, failures ToolError (both
// reported by main).

#include <string>

#include "tools/tavor/Options.h"

namespace tavor::cli {

// The short name of a compression method code ("stored", "zlib-1" ... "bzip2-900k"); "?" for a
// code outside 0-9.
const char* MethodName(int Method);
// "0 stored, 1 zlib-1, ...": every method, for help texts.
std::string MethodList();

int CmdCreate(const TArgs& Args);
int CmdAdd(const TArgs& Args);
int CmdList(const TArgs& Args);
int CmdCat(const TArgs& Args);
int CmdExtract(const TArgs& Args);
int CmdRm(const TArgs& Args);
int CmdInfo(const TArgs& Args);
int CmdCheck(const TArgs& Args);
int CmdRepair(const TArgs& Args);
int CmdCompact(const TArgs& Args);
int CmdPack(const TArgs& Args);

}  // namespace tavor::cli
