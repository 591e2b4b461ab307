#pragma once
// What the document makes of the command ids it answers (the ids themselves
// are in document/CommandIds.h), and the registration of its commands.
#include "document/CommandIds.h"

#include <cstdint>

class CQuillfenEditorDoc;
class CommandTable;

// Registers the document's command handlers and update rules, family by
// family (the command classes hold only the document).
void RegisterDocumentCommands(CQuillfenEditorDoc& doc, CommandTable& table);

// The tool a tool command chooses, or -1 for another id.
int ToolForCommand(uint32_t commandId);
