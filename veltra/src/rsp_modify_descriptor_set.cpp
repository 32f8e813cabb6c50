/*
 * Declares one formatted buffer and one read-write structured buffer, keeping their indices for
 * binding; ranges go between begin and end, before create.
 */
#include "veltra/rsp_modify_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

RSPModifyDescriptorSet::RSPModifyDescriptorSet(pelvrin::RenderDevice* device) {
    begin();
    srcModifyPosIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 1));
    screenPosIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 2));
    end();
    create(device);
}

} // namespace Veltra
