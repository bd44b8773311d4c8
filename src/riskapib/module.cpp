// Module qelriskb: the risk API appendage. Its entry registers the 42 slots
// of vector 382 with the host.
#include "abi/appendage_vector.h"
#include "abi/host_services.h"
#include "src/riskapib/appb.h"
#include "src/riskapib/datasources.h"
#include "src/riskapib/envsave.h"
#include "src/riskapib/instypes.h"
#include "src/riskapib/tsources.h"
#include "src/riskapib/types.h"
#include "src/runtime/module_entry.h"

// Ties the module's name to qelriskb_entry, which is defined at the end of the file with C
// linkage; the two spellings must agree.
QEL_DEFINE_MODULE(qelriskb, qelriskb_entry)

namespace {

namespace svc = qel::svc;
namespace appb = qel::appb;
using qel::bind;

// An exception that left a slot: the guard answers the slot's failure value.
void report_escape(unsigned vector, unsigned slot, const char* name, const char* why) {
  // The arguments are put in the order of the message, which is not the order of the parameters:
  // slot and name come before the vector.
  host_diag_printf("ERROR: appendage B slot %d (%s, vector %d) failed: %s", slot, name, vector,
                   why);
}

// The position in this list is the slot number, counted from 1: getInstrumentTypeCount stands
// sixth and is slot 6, and the three tsource functions close the list as slots 40 to 42.
// Inserting, dropping or swapping a line would therefore move callers to another function.
// Mitigation comes before counterparty in the two environment saves, slots 24 and 25, unlike
// everywhere else. init_data_attributes stands twice, as slots 29 and 35, because both kinds of
// data source use the same record.
const auto appb_vector = qel::appendage_vector<382, 42, &report_escape>(
    bind<svc::appb_detach, &appb::detach>{}, bind<svc::appb_stub_init, &appb::init>{},
    bind<svc::appb_term, &appb::term>{}, bind<svc::appb_release_status, &appb::release_status>{},
    bind<svc::appb_stub_get_connection, &appb::get_connection>{},
    bind<svc::getInstrumentTypeCount, &appb::instrument_type_count>{},
    bind<svc::getInstrumentTypeNames, &appb::instrument_type_names>{},
    bind<svc::getInstrumentTypeAttributes, &appb::instrument_type_attributes>{},
    bind<svc::deleteInstrumentType, &appb::delete_instrument_type>{},
    bind<svc::appb_new_instrument_type_attributes, &appb::new_instrument_type_attributes>{},
    bind<svc::setInstrumentTypeAttributes, &appb::set_instrument_type_attributes>{},
    bind<svc::appb_init_counterparty_type_attributes, &appb::init_counterparty_type_attributes>{},
    bind<svc::getCounterpartyTypeCount, &appb::counterparty_type_count>{},
    bind<svc::getCounterpartyTypeNames, &appb::counterparty_type_names>{},
    bind<svc::getCounterpartyTypeAttributes, &appb::counterparty_type_attributes>{},
    bind<svc::deleteCounterpartyType, &appb::delete_counterparty_type>{},
    bind<svc::setCounterpartyTypeAttributes, &appb::set_counterparty_type_attributes>{},
    bind<svc::appb_init_mitigation_type_attributes, &appb::init_mitigation_type_attributes>{},
    bind<svc::getMitigationTypeCount, &appb::mitigation_type_count>{},
    bind<svc::getMitigationTypeNames, &appb::mitigation_type_names>{},
    bind<svc::getMitigationTypeAttributes, &appb::mitigation_type_attributes>{},
    bind<svc::deleteMitigationType, &appb::delete_mitigation_type>{},
    bind<svc::setMitigationTypeAttributes, &appb::set_mitigation_type_attributes>{},
    bind<svc::appb_stub_save_mitigation_environment, &appb::save_mitigation_environment>{},
    bind<svc::appb_stub_save_counterparty_environment, &appb::save_counterparty_environment>{},
    bind<svc::getCptyDataCount, &appb::cpty_data_count>{},
    bind<svc::getCptyDataNames, &appb::cpty_data_names>{},
    bind<svc::getCptyDataAttributes, &appb::cpty_data_attributes>{},
    bind<svc::appb_init_cpty_data_attributes, &appb::init_data_attributes>{},
    bind<svc::deleteCptyData, &appb::delete_cpty_data>{},
    bind<svc::setCptyDataAttributes, &appb::set_cpty_data_attributes>{},
    bind<svc::getMitigationDataCount, &appb::mitigation_data_count>{},
    bind<svc::getMitigationDataNames, &appb::mitigation_data_names>{},
    bind<svc::getMitigationDataAttributes, &appb::mitigation_data_attributes>{},
    bind<svc::appb_init_mitigation_data_attributes, &appb::init_data_attributes>{},
    bind<svc::deleteMitigationData, &appb::delete_mitigation_data>{},
    bind<svc::setMitigationDataAttributes, &appb::set_mitigation_data_attributes>{},
    bind<svc::getInstrumentDataSourceCount, &appb::instrument_data_count>{},
    bind<svc::getInstrumentDataNames, &appb::instrument_data_names>{},
    bind<svc::appb_stub_tsource_add_tdata, &appb::tsource_add_tdata>{},
    bind<svc::appb_stub_tsource_add_cdata, &appb::tsource_add_cdata>{},
    bind<svc::appb_stub_tsource_add_mdata, &appb::tsource_add_mdata>{});

}  // namespace

// The host passes its own registration argument fourth; it goes back unchanged.
extern "C" int32_t qelriskb_entry(void*, void*, void*, void* argument) {
  // The host is given the vector's address, which is why the vector has static storage and not the
  // lifetime of this call. The answer of the registration is returned as it comes, so a refusal by
  // the host reaches whoever called the entry.
  return host_kernel_appendage_register(static_cast<int32_t>(appb::appendage_b_id), &appb_vector,
                                        mcn_module_data, argument);
}
