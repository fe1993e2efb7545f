// Subcommands of the verdurescaper program. Each file app/cmd_*.cpp registers one.
#pragma once

#include <CLI/CLI.hpp>

void RegisterDemoCommand(CLI::App& app);
void RegisterRenderCommand(CLI::App& app);
void RegisterPaintCommand(CLI::App& app);
void RegisterProjectReportCommand(CLI::App& app);
void RegisterResourcesCommand(CLI::App& app);
void RegisterExportCommand(CLI::App& app);
void RegisterNewCommand(CLI::App& app);
void RegisterEditCommand(CLI::App& app);
