#pragma once
// The commands of the tavor tool. Each answers the process exit status (0 success, 1 failure);
// main has checked the number of operands; usage errors raise UsageError, failures ToolError (both
// reported by main).

#include "tools/tavor/Options.h"

namespace tavor::cli {

int CmdCreate(const TArgs& Args);
int CmdAdd(const TArgs& Args);
int CmdList(const TArgs& Args);
int CmdCat(const TArgs& Args);
int CmdExtract(const TArgs& Args);
int CmdRm(const TArgs& Args);
int CmdInfo(const TArgs& Args);
int CmdCheck(const TArgs& Args);
int CmdPack(const TArgs& Args);

}  // namespace tavor::cli
