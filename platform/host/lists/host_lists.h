// Host lists: the lists of host vector 232 that modules build, read and hand
// to one another by id. The public face of platform/host/lists, in two
// headers:
//   list_model.h     HostLists: contexts, lists, items, look-ups by name
//                    (list_model.cpp), the list's text and stored forms and
//                    the stored entries (list_stored.cpp);
//   list_services.h  install_host_lists: the services of vector 232
//                    (list_services.cpp).
// list_internal.h holds the records and helpers the three .cpp files share.
#pragma once

#include "platform/host/lists/list_model.h"
#include "platform/host/lists/list_services.h"
