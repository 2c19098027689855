// Vulkan's create-info, barrier and submit records: the type tag set, every other field zero until the caller fills it.
#pragma once
#include <vulkan/vulkan.h>

// `VkFenceCreateInfo fci = vk_struct(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);` takes the record type from the declaration.
struct vk_struct {
    VkStructureType type;
    explicit constexpr vk_struct(VkStructureType structure_type) : type(structure_type) {}
    template <class Record>
    constexpr operator Record() const {
        Record record{};
        record.sType = type;
        return record;
    }
};
