#pragma once

// The whole start-up of the program: refuses unsupported systems, sets up the application and
// runs its event loop. Gives the process exit status.
int run_application(int argc, char** argv);
