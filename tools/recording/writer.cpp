#include "writer.h"

#include "kivrec_writer.h"
#include "mcap_writer.h"

namespace kiv::recording {

std::unique_ptr<Writer> make_writer(Format format)
{
    if (format == Format::kMcap) return std::make_unique<McapWriter>();
    return std::make_unique<KivrecWriter>();
}

}  // namespace kiv::recording
