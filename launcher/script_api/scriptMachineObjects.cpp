/*
 * Defines the shared objects; the base address starts at its built-in default.
 */
#include "launcher/script_api/scriptMachineObjects.h"

VyEvent script_shutdown_event;
VyThreadPool script_threads(0);
std::vector<VyEvent *> waitable_events;
const char *const DEFAULT_UPDATE_SERVICE_BASE_ADDRESS = "https://update.velkrin.com";
std::string update_service_base_address = DEFAULT_UPDATE_SERVICE_BASE_ADDRESS;
