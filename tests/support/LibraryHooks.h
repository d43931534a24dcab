#pragma once

// The hooks the upper rooms of the library under test hand the lower ones,
// filled as main() fills them, before the first test runs. Each test program
// links the definition of its library (LibraryHooks.cpp, built once per
// library).
void installLibraryHooks();
