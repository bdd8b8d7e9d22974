#pragma once

#include <string>

// `text` with every control byte (below 0x20, and 0x7f) written as "\xHH", for showing
// what a package holds: a template or an entry name from a package someone else made
// could otherwise move the cursor, erase a line or fake one, and hide what the stub
// would run or write.
std::string visibleText(const std::string& text);
