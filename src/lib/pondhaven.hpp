#pragma once

namespace pondhaven {

// The run operation: builds the configuration, chooses the interface,
// assembles the application and runs it. Returns the exit status.
int executer();

}  // namespace pondhaven
