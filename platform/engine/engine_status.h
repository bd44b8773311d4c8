// Statuses the component engine answers with besides 0, and the texts the
// host status object gives for them. They share the host's 0x800030xx family
// and follow the event and task statuses there.
#pragma once

#include <cstdint>

namespace qel::platform {

// An environment block that is null, under 200 bytes or over the largest
// block the engine initialises.
inline constexpr int32_t engine_bad_block = static_cast<int32_t>(0x80003051u);
// A post whose journal is not a live journal carrying a bound event.
inline constexpr int32_t engine_bad_journal = static_cast<int32_t>(0x80003052u);
// A null request, engine, handle or out word where one is needed.
inline constexpr int32_t engine_bad_request = static_cast<int32_t>(0x80003053u);
// A request run while no request runner is set.
inline constexpr int32_t engine_request_not_supported = static_cast<int32_t>(0x80003054u);
// The engine is withheld from the extension module, or is shutting down.
inline constexpr int32_t engine_unavailable = static_cast<int32_t>(0x80003055u);
// A standalone start whose main event is not bound, or whose journals are not
// live journals carrying bound events.
inline constexpr int32_t engine_bad_context = static_cast<int32_t>(0x80003056u);
// The context converter could not make an interface.
inline constexpr int32_t engine_convert_failed = static_cast<int32_t>(0x80003057u);
// The start function found no running host.
inline constexpr int32_t engine_no_host = static_cast<int32_t>(0x80003058u);
// An environment operation on a block that is not a live environment of ours.
inline constexpr int32_t engine_not_an_environment = static_cast<int32_t>(0x80003059u);
// An operation word of an engine record that the engine does not provide.
inline constexpr int32_t engine_unsupported_operation = static_cast<int32_t>(0x8000305au);
// The request runner failed without a status (it threw), or the engine had no
// memory or thread for a request.
inline constexpr int32_t engine_request_failed = static_cast<int32_t>(0x8000305bu);

struct EngineStatusText {
  uint32_t code;
  const char16_t* text;
};

inline constexpr EngineStatusText engine_status_texts[] = {
    {0x80003051u, u"Invalid component environment block."},
    {0x80003052u, u"The journal carries no bound event."},
    {0x80003053u, u"Invalid component engine request."},
    {0x80003054u, u"The component engine does not support this request."},
    {0x80003055u, u"The component engine is not available."},
    {0x80003056u, u"Invalid standalone engine context."},
    {0x80003057u, u"The component context could not be converted."},
    {0x80003058u, u"The component engine service has no host to start in."},
    {0x80003059u, u"Not a component environment."},
    {0x8000305au, u"The component engine does not provide this operation."},
    {0x8000305bu, u"The component engine request failed."},
};

}  // namespace qel::platform
