#include "launcher/shell/windowHostServices.h"

WindowHostServices &window_host_services()
{
  static WindowHostServices services;
  return services;
}
