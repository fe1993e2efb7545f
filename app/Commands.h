// Subcommands of the verdurescaper program. Each file app/cmd_*.cpp registers one; when it runs,
// it leaves its outcome in *outcome, and main prints a failure's one line.
#pragma once

#include <CLI/CLI.hpp>

#include "Status.h"

void RegisterDemoCommand(CLI::App& app, vel::Status* outcome);
void RegisterRenderCommand(CLI::App& app, vel::Status* outcome);
void RegisterPaintCommand(CLI::App& app, vel::Status* outcome);
void RegisterProjectReportCommand(CLI::App& app, vel::Status* outcome);
void RegisterResourcesCommand(CLI::App& app, vel::Status* outcome);
void RegisterExportCommand(CLI::App& app, vel::Status* outcome);
void RegisterNewCommand(CLI::App& app, vel::Status* outcome);
void RegisterEditCommand(CLI::App& app, vel::Status* outcome);
void RegisterScatterCommand(CLI::App& app, vel::Status* outcome);

// Registers every subcommand above, in the order --help lists them.
void RegisterCommands(CLI::App& app, vel::Status* outcome);
