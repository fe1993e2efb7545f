/*
 * Hands one parser and one outcome to the registrations in turn; commands keep the outcome's
 * address, so it must outlive parsing.
 */
#include "Commands.h"

void RegisterCommands(CLI::App& app, vel::Status* outcome) {
    RegisterDemoCommand(app, outcome);
    RegisterNewCommand(app, outcome);
    RegisterRenderCommand(app, outcome);
    RegisterPaintCommand(app, outcome);
    RegisterScatterCommand(app, outcome);
    RegisterProjectReportCommand(app, outcome);
    RegisterResourcesCommand(app, outcome);
    RegisterExportCommand(app, outcome);
    RegisterEditCommand(app, outcome);
}
