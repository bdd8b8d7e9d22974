#pragma once

#include <string>

// Replaces every occurrence of `placeholder` in `text` by `replacement`, searching on
// directly behind each inserted text, so the replacement itself is never searched and
// the pass always ends. An empty placeholder leaves the text unchanged.
void replaceEach(std::string& text, const std::string& placeholder, const std::string& replacement);
