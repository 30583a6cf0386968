#include "launcher/script_api/scriptMachineObjects.h"

VyEvent script_shutdown_event;
VyThreadPool script_threads(0);
std::vector<VyEvent *> waitable_events;
std::string update_service_base_address = "https://update.velkrin.com";
