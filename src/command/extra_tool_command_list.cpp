/*
 * Defines a global list of extra-tool commands, both vectors empty at start-up.
 */
#include "command/extra_tool_command_list.h"

ExtraToolCommandList extraToolCommandList;
