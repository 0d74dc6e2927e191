#include "handlers/handlers.h"

namespace vetrio::service {

void AddAllRoutes(Router& router, const Deps& deps) {
  AddHealthRoutes(router, deps);
  AddAuthRoutes(router, deps);
  AddMeRoutes(router, deps);
  AddTodoRoutes(router, deps);
  AddIngestRoutes(router, deps);
  AddPictureRoutes(router, deps);
  AddExportRoutes(router, deps);
  AddEventRoutes(router, deps);
  AddAppPasswordRoutes(router, deps);
  AddCalDavRoutes(router, deps);
}

}  // namespace vetrio::service
