// Wiring of the platform's floors onto the host.
#include "platform/boot/assembled_host.h"

#include "platform/engine/component_engine.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/modules/extensions.h"
#include "platform/kernel/slots.h"
#include "platform/store/catalog_services.h"
#include "platform/store/catalog_streams.h"
#include "platform/store/ds_services.h"
#include "platform/store/help_library.h"
#include "platform/store/source_build.h"
#include "platform/store/store_status.h"
#include "platform/xml/vxexml.h"

namespace qel::platform {

AssembledHost::AssembledHost() {
  set_status_detail(&store::store_failure_suffix);
  add_vxexml_extension(*this, part<HostExtensions>());
  install_ds_services(*this);
  // The catalog's entry services take over from the host lists' own.
  install_catalog_services(*this);
  install_catalog_streams(*this);
  // The build step's stand-in, served when 0/84 loads it.
  install_source_build(*this);
  // A frame opens only when its FRAME entry exists (QELHELP's catalogs).
  part<DisplayManager>().set_frame_check(&store::frame_entry_check);
  install_component_engine(*this);
  kernel::install_kernel(*this);
}

}  // namespace qel::platform
