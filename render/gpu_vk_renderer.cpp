// The Vulkan renderer: context, VRAM images and staging, transfers and readback, the backend table, pipelines and
// batching, wide surfaces and presentation. Everything runs on the main thread; GPU work outside presentation goes
// into one work command buffer that a synchronous submit waits for.
#define VK_NO_PROTOTYPES
#include "render/gpu_vk_renderer.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hw/gpu.h"
#include "hw/gpu_sw_renderer.h"
#include "runtime/latency_ring.h"
#include "runtime/video_telemetry.h"

#include "vk_shaders/spv_blit_frag.h"
#include "vk_shaders/spv_blit_vert.h"
#include "vk_shaders/spv_geo_frag.h"
#include "vk_shaders/spv_geo_tex_frag.h"
#include "vk_shaders/spv_geo_tex_vert.h"
#include "vk_shaders/spv_geo_vert.h"
#include "vk_shaders/spv_pack_comp.h"
#include "vk_shaders/spv_present_frag.h"
#include "vk_shaders/spv_present_vert.h"

extern "C" int32_t psx_netplay_active(void);

namespace {

// ---- entry points ----

PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr;
PFN_vkCreateInstance p_vkCreateInstance;

#define VK_INSTANCE_FUNCS(X)                                                                                        \
    X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                            \
    X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)                             \
    X(vkGetPhysicalDeviceFormatProperties) X(vkGetPhysicalDeviceFeatures) X(vkGetPhysicalDeviceSurfaceSupportKHR)  \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) X(vkGetPhysicalDeviceSurfaceFormatsKHR)                           \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR) X(vkCreateDevice) X(vkDestroySurfaceKHR) X(vkGetDeviceProcAddr)

#define VK_DEVICE_FUNCS(X)                                                                                          \
    X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle) X(vkCreateSwapchainKHR)            \
    X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR)               \
    X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements)   \
    X(vkBindImageMemory) X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory) \
    X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkUnmapMemory) X(vkCreateCommandPool)                      \
    X(vkDestroyCommandPool) X(vkResetCommandPool) X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers)                \
    X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkResetCommandBuffer) X(vkQueueSubmit) X(vkCreateSemaphore)     \
    X(vkDestroySemaphore) X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences)                    \
    X(vkCmdPipelineBarrier) X(vkCmdClearColorImage) X(vkCmdClearDepthStencilImage) X(vkCmdCopyBufferToImage)        \
    X(vkCmdCopyImageToBuffer) X(vkCmdBlitImage) X(vkCmdCopyImage) X(vkCreateRenderPass) X(vkDestroyRenderPass)      \
    X(vkCreateFramebuffer) X(vkDestroyFramebuffer) X(vkCreateShaderModule) X(vkDestroyShaderModule)                 \
    X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines) X(vkCreateComputePipelines)   \
    X(vkDestroyPipeline) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)   \
    X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateSampler)             \
    X(vkDestroySampler) X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) X(vkCmdBindPipeline)                          \
    X(vkCmdBindVertexBuffers) X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) X(vkCmdSetViewport)                  \
    X(vkCmdSetScissor) X(vkCmdSetStencilReference) X(vkCmdDispatch) X(vkCmdDraw) X(vkCmdClearAttachments)

#define VK_DECLARE(name) PFN_##name p_##name;
VK_INSTANCE_FUNCS(VK_DECLARE)
VK_DEVICE_FUNCS(VK_DECLARE)
#undef VK_DECLARE

const VkPlatformOps* s_platform;
const VkOverlayHooks* s_overlay;

void vk_fail(const char* message) {
    std::printf("vexlan: vulkan: %s\n", message);
    std::fflush(stdout);
}

// ---- context (file-static, one per process) ----

void* s_win;
VkInstance s_instance;
VkSurfaceKHR s_surface;
VkPhysicalDevice s_phys;
uint32_t s_qfam;
VkPhysicalDeviceMemoryProperties s_memprops;
VkDevice s_dev;
VkQueue s_queue;
VkCommandPool s_cmd_pool, s_work_pool;
VkCommandBuffer s_cmd[2];
VkSemaphore s_sem_acquire[2], s_sem_render[2];
VkFence s_fence[2];
uint32_t s_frame_idx;
VkSwapchainKHR s_swapchain;
VkFormat s_sc_format;
VkExtent2D s_sc_extent;
uint32_t s_sc_count;
VkImage s_sc_images[8];
int s_present_mode_req = 1;
int s_ctx_ok;

// ---- VRAM images, render targets, staging ----

int s_scale = 1;
VkImage s_vram_img, s_raw_img, s_ds_img, s_scratch_img, s_up_img;
VkDeviceMemory s_vram_mem, s_raw_mem, s_ds_mem, s_scratch_mem, s_up_mem;
VkImageView s_vram_view, s_raw_view, s_ds_view, s_scratch_view, s_up_view;
VkImageLayout s_vram_layout, s_raw_layout, s_scratch_layout, s_up_layout;
VkFormat s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
VkRenderPass s_rpass;
VkFramebuffer s_fbo;
VkSampler s_samp;
VkDescriptorSetLayout s_dsl_tex, s_dsl_blit, s_dsl_pack;
VkDescriptorPool s_dpool;
VkDescriptorSet s_ds_tex, s_ds_pack, s_ds_blit_ring[64];
int s_ds_blit_idx;
VkPipelineLayout s_pl_geo, s_pl_tex, s_pl_blit, s_pl_pack;
VkShaderModule s_mod_geo_vert, s_mod_geo_frag, s_mod_tex_vert, s_mod_tex_frag, s_mod_blit_vert, s_mod_blit_frag;
VkPipeline s_pipe_pack;
VkPipeline s_pipe_cache[180];

constexpr uint32_t kGeoVertexBytes = 24, kTexVertexBytes = 76;
constexpr uint32_t kGeoVertices = 65536, kTexVertices = 24576;
VkBuffer s_vbuf, s_tbuf;
VkDeviceMemory s_vbuf_mem, s_tbuf_mem;
uint8_t *s_vmap, *s_tmap;
uint32_t s_vbase, s_vcount, s_tbase, s_tcount;

struct StagingEntry {
    VkBuffer buffer;
    VkDeviceMemory memory;
    VkDeviceSize capacity;
    void* mapped;
    int in_use;
};
StagingEntry s_staging_cache[16];
constexpr int kPendingMax = 1024;
VkBuffer s_pending_buf[kPendingMax];
VkDeviceMemory s_pending_mem[kPendingMax];
int s_pending_n;

VkCommandBuffer s_work_cb;
int s_work_pending;
int s_ready;

// ---- transfers ----

struct UpRect {
    int used, x0, y0, x1, y1;
};
UpRect s_up_rects[64];
int s_up_nrects;
struct DirtyRect {
    int valid, x0, y0, x1, y1;
};
DirtyRect s_pack_dirty;
int s_gpu_dirty;
int s_depth24_skip_up;

// ---- draw state ----

int s_texfilter;
int s_da_x1, s_da_y1, s_da_x2 = 1023, s_da_y2 = 511;
int s_semi_en, s_semi_mode;
int s_mask_set, s_mask_check;
int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw;
int s_pc_valid;
float s_pc_x[3], s_pc_y[3];
int s_pq_valid;
float s_pq[3];
uint16_t* s_vram;
int s_aspect_num = 4, s_aspect_den = 3;

// ---- batches ----

int s_geo_semi = -2, s_geo_mask, s_geo_check;
DirtyRect s_geo_bbox;
int s_geo_mirror_suppress;
int s_tb_semi = -2, s_tb_mask, s_tb_check, s_tb_filter;
int s_tb_twin[4];

// ---- wide surfaces ----

int s_wide_w, s_wide_offset;
VkImage s_wide_img[4], s_wide_ds_img[4];
VkDeviceMemory s_wide_mem[4], s_wide_ds_mem[4];
VkImageView s_wide_view[4], s_wide_ds_view[4];
VkFramebuffer s_wide_fb[4];
VkImageLayout s_wide_layout[4];
int s_wide_base[4] = {-1, -1, -1, -1};
int s_wide_cur = -1;
int s_wide_cur_base;
int s_view_enabled, s_view_shift, s_view_pad_left, s_view_pad_right;

// ---- presentation ----

VkShaderModule s_pp_vert, s_pp_frag;
VkSampler s_pp_near, s_pp_lin;
VkDescriptorSetLayout s_pp_dsl;
VkDescriptorPool s_pp_pool;
VkDescriptorSet s_pp_ds[2];
VkPipelineLayout s_pp_pl;
VkRenderPass s_pp_rp;
VkPipeline s_pp_pipe;
VkImageView s_pp_views[8];
VkFramebuffer s_pp_fbs[8];
int s_pp_failed;

VkBuffer s_osd_buf;
VkDeviceMemory s_osd_mem;
void* s_osd_map;
VkDeviceSize s_osd_cap;

VkBuffer s_cpres_buf;
VkDeviceMemory s_cpres_mem;
void* s_cpres_map;
VkImage s_cpres_img;
VkDeviceMemory s_cpres_imem;
VkImageLayout s_cpres_layout;
int s_cpres_w, s_cpres_h;

struct VkPerfRecord {
    uint32_t f, pad;
    uint64_t qpc;
    uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy, geo,
        tex, wide, wclr;
};
static_assert(sizeof(VkPerfRecord) == 80, "timing record layout");
VkPerfRecord s_perf_ring[256];
uint64_t s_perf_head;
VkPerfRecord s_perf_cur;
uint32_t s_present_idx;

uint64_t perf_now() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// ---- memory, images, buffers ----

int memory_type(uint32_t allowed, VkMemoryPropertyFlags want) {
    for (uint32_t i = 0; i < s_memprops.memoryTypeCount; i++)
        if ((allowed & (1u << i)) && (s_memprops.memoryTypes[i].propertyFlags & want) == want) return int(i);
    return -1;
}

void layout_stage_access(VkImageLayout layout, VkPipelineStageFlags& stage, VkAccessFlags& access) {
    switch (layout) {
    case VK_IMAGE_LAYOUT_GENERAL:
        stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        access = VK_ACCESS_SHADER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        access = VK_ACCESS_TRANSFER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        access = VK_ACCESS_TRANSFER_WRITE_BIT;
        break;
    default:
        stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        access = 0;
        break;
    }
}

void barrier(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
             VkPipelineStageFlags src_stage, VkAccessFlags src_access, VkPipelineStageFlags dst_stage,
             VkAccessFlags dst_access) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {aspect, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Records a layout transition from the tracked layout; nothing when it is already there.
void img_to(VkCommandBuffer cmd, VkImage image, VkImageLayout& tracked, VkImageLayout to) {
    if (tracked == to) return;
    VkPipelineStageFlags ss, ds;
    VkAccessFlags sa, da;
    layout_stage_access(tracked, ss, sa);
    layout_stage_access(to, ds, da);
    barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, tracked, to, ss, sa, ds, da);
    tracked = to;
}
void img_to_color(VkCommandBuffer cmd, VkImage image, VkImageLayout& tracked) {
    img_to(cmd, image, tracked, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
}
void img_to_src(VkCommandBuffer cmd, VkImage image, VkImageLayout& tracked) {
    img_to(cmd, image, tracked, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
}
void img_to_read(VkCommandBuffer cmd, VkImage image, VkImageLayout& tracked) {
    img_to(cmd, image, tracked, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

VkImageView make_view(VkImage image, VkFormat format, VkImageAspectFlags aspect) {
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if (p_vkCreateImageView(s_dev, &vi, nullptr, &view) != VK_SUCCESS) return VK_NULL_HANDLE;
    return view;
}

// An optimal-tiling image in device-local memory; the error text names the failing step.
const char* create_image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImage* image,
                         VkDeviceMemory* memory) {
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = format;
    ii.extent = {width, height, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = usage;
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (p_vkCreateImage(s_dev, &ii, nullptr, image) != VK_SUCCESS) return "image create failed";
    VkMemoryRequirements req;
    p_vkGetImageMemoryRequirements(s_dev, *image, &req);
    const int type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0) return "no device-local memory";
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = uint32_t(type);
    if (p_vkAllocateMemory(s_dev, &ai, nullptr, memory) != VK_SUCCESS) return "image memory alloc failed";
    p_vkBindImageMemory(s_dev, *image, *memory, 0);
    return nullptr;
}

int make_image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* image, VkDeviceMemory* memory, VkImageView* view) {
    if (const char* error = create_image(format, width, height, usage, image, memory)) {
        vk_fail(std::strcmp(error, "no device-local memory") ? error : "image memory alloc failed");
        return 0;
    }
    if (view && !(*view = make_view(*image, format, aspect))) {
        vk_fail("image view failed");
        return 0;
    }
    return 1;
}

void destroy_image(VkImage& image, VkDeviceMemory& memory, VkImageView& view) {
    if (view) p_vkDestroyImageView(s_dev, view, nullptr);
    if (image) p_vkDestroyImage(s_dev, image, nullptr);
    if (memory) p_vkFreeMemory(s_dev, memory, nullptr);
    view = VK_NULL_HANDLE;
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
}

// A host-visible, host-coherent buffer mapped whole; 0 when any step fails (nothing is left behind).
int host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* buffer, VkDeviceMemory* memory, void** map) {
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = size;
    bi.usage = usage;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (p_vkCreateBuffer(s_dev, &bi, nullptr, buffer) != VK_SUCCESS) return 0;
    VkMemoryRequirements req;
    p_vkGetBufferMemoryRequirements(s_dev, *buffer, &req);
    const int type =
        memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = uint32_t(type);
    if (type < 0 || p_vkAllocateMemory(s_dev, &ai, nullptr, memory) != VK_SUCCESS) {
        p_vkDestroyBuffer(s_dev, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        return 0;
    }
    p_vkBindBufferMemory(s_dev, *buffer, *memory, 0);
    if (p_vkMapMemory(s_dev, *memory, 0, size, 0, map) != VK_SUCCESS) {
        p_vkDestroyBuffer(s_dev, *buffer, nullptr);
        p_vkFreeMemory(s_dev, *memory, nullptr);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

void free_host_buffer(VkBuffer& buffer, VkDeviceMemory& memory) {
    if (memory) p_vkUnmapMemory(s_dev, memory);
    if (buffer) p_vkDestroyBuffer(s_dev, buffer, nullptr);
    if (memory) p_vkFreeMemory(s_dev, memory, nullptr);
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
}

// Staging buffers: best fit from a 16-entry cache of mapped buffers; misses allocate (and count).
int make_staging(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** map) {
    int best = -1;
    for (int i = 0; i < 16; i++) {
        const StagingEntry& e = s_staging_cache[i];
        if (e.buffer && !e.in_use && e.capacity >= size && (best < 0 || e.capacity < s_staging_cache[best].capacity))
            best = i;
    }
    if (best >= 0) {
        StagingEntry& e = s_staging_cache[best];
        e.in_use = 1;
        *buffer = e.buffer;
        *memory = e.memory;
        *map = e.mapped;
        return 1;
    }
    if (!host_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory, map))
        return 0;
    for (StagingEntry& e : s_staging_cache)
        if (!e.buffer) {
            e = {*buffer, *memory, size, *map, 1};
            break;
        }
    s_perf_cur.alloc += 1;
    s_perf_cur.alloc_kb += uint32_t(size / 1024);
    return 1;
}

void staging_release(VkBuffer buffer, VkDeviceMemory memory) {
    for (StagingEntry& e : s_staging_cache)
        if (e.buffer == buffer && e.memory == memory) {
            e.in_use = 0;
            return;
        }
    free_host_buffer(buffer, memory);
}

void staging_destroy(VkBuffer buffer, VkDeviceMemory memory) {
    for (StagingEntry& e : s_staging_cache)
        if (e.buffer == buffer && e.memory == memory) e = {};
    free_host_buffer(buffer, memory);
}

void vk_gpu_sync_internal();

// Staging buffers that recorded GPU work may still read wait here for the next synchronisation.
void defer_release(VkBuffer buffer, VkDeviceMemory memory) {
    if (s_pending_n >= kPendingMax) vk_gpu_sync_internal();
    s_pending_buf[s_pending_n] = buffer;
    s_pending_mem[s_pending_n] = memory;
    s_pending_n++;
}

// The one-shot work command buffer, begun on first use after each synchronisation; null when it cannot be had.
VkCommandBuffer get_work_cb() {
    s_perf_cur.oneshot += 1;
    if (s_work_cb) return s_work_cb;
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = s_work_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    if (p_vkAllocateCommandBuffers(s_dev, &ai, &s_work_cb) != VK_SUCCESS) {
        s_work_cb = VK_NULL_HANDLE;
        return VK_NULL_HANDLE;
    }
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(s_work_cb, &bi);
    return s_work_cb;
}

// Submits the recorded work, waits for the queue and recycles what the work read.
void vk_gpu_sync_internal() {
    s_perf_cur.sync += 1;
    if (s_work_cb) {
        p_vkEndCommandBuffer(s_work_cb);
        VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        si.commandBufferCount = 1;
        si.pCommandBuffers = &s_work_cb;
        p_vkQueueSubmit(s_queue, 1, &si, VK_NULL_HANDLE);
        s_perf_cur.submit += 1;
        s_work_cb = VK_NULL_HANDLE;
        s_work_pending = 1;  // a submitted buffer is freed only by the pool reset below
    }
    if (s_work_pending) {
        const uint64_t start = perf_now();
        p_vkQueueWaitIdle(s_queue);
        s_perf_cur.wait_us += uint32_t(perf_now() - start);
        p_vkResetCommandPool(s_dev, s_work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
        s_work_pending = 0;
    }
    for (int i = 0; i < s_pending_n; i++) staging_release(s_pending_buf[i], s_pending_mem[i]);
    s_pending_n = 0;
    s_ds_blit_idx = 0;
    if (s_vmap && s_vbase) {
        if (s_vcount) std::memmove(s_vmap, s_vmap + size_t(s_vbase) * kGeoVertexBytes, size_t(s_vcount) * kGeoVertexBytes);
        s_vbase = 0;
    }
    if (s_tmap && s_tbase) {
        if (s_tcount) std::memmove(s_tmap, s_tmap + size_t(s_tbase) * kTexVertexBytes, size_t(s_tcount) * kTexVertexBytes);
        s_tbase = 0;
    }
}

// A blit descriptor set pointing at view; the ring of 64 is recycled by a synchronisation.
VkDescriptorSet take_blit_set(VkImageView view) {
    if (s_ds_blit_idx > 63) vk_gpu_sync_internal();
    VkDescriptorSet set = s_ds_blit_ring[s_ds_blit_idx++];
    VkDescriptorImageInfo ii{s_samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
    return set;
}

// ---- device, swapchain ----

int pick_device() {
    uint32_t count = 0;
    p_vkEnumeratePhysicalDevices(s_instance, &count, nullptr);
    if (count == 0) {
        vk_fail("no Vulkan physical devices");
        return 0;
    }
    VkPhysicalDevice devices[8];
    count = std::min(count, 8u);
    p_vkEnumeratePhysicalDevices(s_instance, &count, devices);
    int best_score = 0;
    VkPhysicalDeviceProperties best_props{};
    for (uint32_t d = 0; d < count; d++) {
        VkPhysicalDeviceProperties props;
        p_vkGetPhysicalDeviceProperties(devices[d], &props);
        VkQueueFamilyProperties families[16];
        uint32_t nfam = 0;
        p_vkGetPhysicalDeviceQueueFamilyProperties(devices[d], &nfam, nullptr);
        nfam = std::min(nfam, 16u);
        p_vkGetPhysicalDeviceQueueFamilyProperties(devices[d], &nfam, families);
        int family = -1;
        for (uint32_t f = 0; f < nfam && family < 0; f++) {
            VkBool32 present = VK_FALSE;
            if (!(families[f].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
            p_vkGetPhysicalDeviceSurfaceSupportKHR(devices[d], f, s_surface, &present);
            if (present) family = int(f);
        }
        if (family < 0) continue;
        const int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
        if (score > best_score) {
            best_score = score;
            s_phys = devices[d];
            s_qfam = uint32_t(family);
            best_props = props;
        }
    }
    if (!best_score) {
        vk_fail("no graphics+present queue family");
        return 0;
    }
    p_vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);
    std::printf("vexlan: vulkan: device = %s\n", best_props.deviceName);
    return 1;
}

bool s_swapchain_zero_noted;
bool s_swapchain_stale;  // the window changed under the swapchain: rebuilt at the next present

int create_swapchain() {
    VkSurfaceCapabilitiesKHR caps;
    p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps);
    VkSurfaceFormatKHR formats[16];
    uint32_t nformats = 0;
    p_vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nformats, nullptr);
    nformats = std::min(nformats, 16u);
    p_vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nformats, formats);
    if (nformats == 0) {
        vk_fail("surface reports no formats");
        return 0;
    }
    VkSurfaceFormatKHR format = formats[0];
    for (uint32_t i = 0; i < nformats; i++)
        if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            format = formats[i];
            break;
        }
    VkExtent2D extent = caps.currentExtent;
    if (extent.width == 0xFFFFFFFFu) {
        int w = 640, h = 480;
        if (s_platform->drawable_size) s_platform->drawable_size(s_win, &w, &h);
        extent = {uint32_t(std::max(w, 1)), uint32_t(std::max(h, 1))};
    }
    if (extent.width == 0 || extent.height == 0) {
        // A minimised window: no swapchain can have this size, so presents skip frames until it has one again.
        if (!s_swapchain_zero_noted) vk_fail("window has no area; frames are skipped until it is restored");
        s_swapchain_zero_noted = true;
        return 0;
    }
    s_swapchain_zero_noted = false;
    uint32_t images = caps.minImageCount + 1;
    if (caps.maxImageCount > 0 && images > caps.maxImageCount) images = caps.maxImageCount;
    VkPresentModeKHR modes[8];
    uint32_t nmodes = 0;
    p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nmodes, nullptr);
    nmodes = std::min(nmodes, 8u);
    p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nmodes, modes);
    const VkPresentModeKHR sought = s_present_mode_req ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    for (uint32_t i = 0; i < nmodes; i++)
        if (modes[i] == sought) mode = sought;
    VkSwapchainCreateInfoKHR si{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    si.surface = s_surface;
    si.minImageCount = images;
    si.imageFormat = format.format;
    si.imageColorSpace = format.colorSpace;
    si.imageExtent = extent;
    si.imageArrayLayers = 1;
    si.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    si.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    si.preTransform = caps.currentTransform;
    si.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    si.presentMode = mode;
    si.clipped = VK_TRUE;
    if (p_vkCreateSwapchainKHR(s_dev, &si, nullptr, &s_swapchain) != VK_SUCCESS) {
        s_swapchain = VK_NULL_HANDLE;
        vk_fail("vkCreateSwapchainKHR failed");
        return 0;
    }
    s_sc_format = format.format;
    s_sc_extent = extent;
    uint32_t count = 0;
    p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &count, nullptr);
    count = std::min(count, 8u);
    p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &count, s_sc_images);
    s_sc_count = count;
    return 1;
}

void pp_release_swapchain() {
    for (int i = 0; i < 8; i++) {
        if (s_pp_fbs[i]) p_vkDestroyFramebuffer(s_dev, s_pp_fbs[i], nullptr);
        if (s_pp_views[i]) p_vkDestroyImageView(s_dev, s_pp_views[i], nullptr);
        s_pp_fbs[i] = VK_NULL_HANDLE;
        s_pp_views[i] = VK_NULL_HANDLE;
    }
    if (s_pp_pipe) p_vkDestroyPipeline(s_dev, s_pp_pipe, nullptr);
    if (s_pp_rp) p_vkDestroyRenderPass(s_dev, s_pp_rp, nullptr);
    s_pp_pipe = VK_NULL_HANDLE;
    s_pp_rp = VK_NULL_HANDLE;
}

VkShaderModule shader_module(const uint32_t* words, size_t bytes) {
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    ci.codeSize = bytes;
    ci.pCode = words;
    VkShaderModule m = VK_NULL_HANDLE;
    if (p_vkCreateShaderModule(s_dev, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
    return m;
}
#define SHADER(name) shader_module(name, sizeof(name))

void up_add(int x0, int y0, int x1, int y1);
void flush_cpu_upload();
void note_depth24_for_restage();

// ---- VRAM image and render targets ----

constexpr VkImageUsageFlags kVramUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

void clear_color(VkCommandBuffer cmd, VkImage image, VkImageLayout& tracked, float r, float g, float b, float a) {
    img_to(cmd, image, tracked, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue c{};
    c.float32[0] = r, c.float32[1] = g, c.float32[2] = b, c.float32[3] = a;
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &c, 1, &range);
}

// A fresh depth-stencil image to the attachment layout with depth 0 and stencil (mask bits) 0.
void clear_depth_stencil(VkCommandBuffer cmd, VkImage image) {
    const VkImageAspectFlags aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    barrier(cmd, image, aspect, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    VkClearDepthStencilValue v{0.0f, 0};
    VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
    p_vkCmdClearDepthStencilImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &v, 1, &range);
    barrier(cmd, image, aspect, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
}

int create_vram_image() {
    const uint32_t w = 1024u * uint32_t(s_scale), h = 512u * uint32_t(s_scale);
    if (const char* error = create_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, kVramUsage, &s_vram_img, &s_vram_mem)) {
        vk_fail(!std::strcmp(error, "image create failed")        ? "vram image create failed"
                : !std::strcmp(error, "no device-local memory") ? error
                                                                : "vram memory alloc failed");
        return 0;
    }
    VkCommandBuffer cmd = get_work_cb();
    if (!cmd) {
        vk_fail("work command buffer failed");
        return 0;
    }
    s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    clear_color(cmd, s_vram_img, s_vram_layout, 0, 0, 0, 0);
    img_to_src(cmd, s_vram_img, s_vram_layout);
    s_work_pending = 1;
    return 1;
}

VkDescriptorSetLayout set_layout(std::initializer_list<VkDescriptorSetLayoutBinding> bindings) {
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = uint32_t(bindings.size());
    ci.pBindings = bindings.begin();
    VkDescriptorSetLayout l = VK_NULL_HANDLE;
    if (p_vkCreateDescriptorSetLayout(s_dev, &ci, nullptr, &l) != VK_SUCCESS) return VK_NULL_HANDLE;
    return l;
}

VkPipelineLayout pipeline_layout(VkDescriptorSetLayout set, VkShaderStageFlags stages, uint32_t push_bytes) {
    VkPushConstantRange range{stages, 0, push_bytes};
    VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    ci.setLayoutCount = set ? 1 : 0;
    ci.pSetLayouts = &set;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &range;
    VkPipelineLayout l = VK_NULL_HANDLE;
    if (p_vkCreatePipelineLayout(s_dev, &ci, nullptr, &l) != VK_SUCCESS) return VK_NULL_HANDLE;
    return l;
}

VkDescriptorSet alloc_set(VkDescriptorPool pool, VkDescriptorSetLayout layout) {
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (p_vkAllocateDescriptorSets(s_dev, &ai, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
    return set;
}

int fail0(const char* message) {
    vk_fail(message);
    return 0;
}

VkRenderPass vram_render_pass() {
    VkAttachmentDescription att[2]{};
    att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    att[0].samples = VK_SAMPLE_COUNT_1_BIT;
    att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att[0].initialLayout = att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    att[1].format = s_ds_format;
    att[1].samples = VK_SAMPLE_COUNT_1_BIT;
    att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[1].initialLayout = att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &colour;
    sub.pDepthStencilAttachment = &depth;
    VkRenderPassCreateInfo ci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    ci.attachmentCount = 2;
    ci.pAttachments = att;
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    VkRenderPass rp = VK_NULL_HANDLE;
    if (p_vkCreateRenderPass(s_dev, &ci, nullptr, &rp) != VK_SUCCESS) return VK_NULL_HANDLE;
    return rp;
}

VkFramebuffer framebuffer(VkRenderPass rp, std::initializer_list<VkImageView> views, uint32_t w, uint32_t h) {
    VkFramebufferCreateInfo ci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    ci.renderPass = rp;
    ci.attachmentCount = uint32_t(views.size());
    ci.pAttachments = views.begin();
    ci.width = w;
    ci.height = h;
    ci.layers = 1;
    VkFramebuffer fb = VK_NULL_HANDLE;
    if (p_vkCreateFramebuffer(s_dev, &ci, nullptr, &fb) != VK_SUCCESS) return VK_NULL_HANDLE;
    return fb;
}

VkSampler sampler(VkFilter filter) {
    VkSamplerCreateInfo ci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    ci.magFilter = ci.minFilter = filter;
    ci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    ci.addressModeU = ci.addressModeV = ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkSampler s = VK_NULL_HANDLE;
    if (p_vkCreateSampler(s_dev, &ci, nullptr, &s) != VK_SUCCESS) return VK_NULL_HANDLE;
    return s;
}

int create_render_targets() {
    const uint32_t w = 1024u * uint32_t(s_scale), h = 512u * uint32_t(s_scale);
    if (!(s_vram_view = make_view(s_vram_img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT)))
        return fail0("vram image view failed");
    if (!make_image(VK_FORMAT_R16_UINT, 1024, 512,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_raw_img, &s_raw_mem, &s_raw_view))
        return 0;
    VkFormatProperties fp;
    p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D24_UNORM_S8_UINT, &fp);
    s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
    if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
        p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D32_SFLOAT_S8_UINT, &fp);
        if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
            s_ds_format = VK_FORMAT_D32_SFLOAT_S8_UINT;
    }
    if (!make_image(s_ds_format, w, h, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_ds_img, &s_ds_mem, &s_ds_view) ||
        !make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_scratch_img, &s_scratch_mem, &s_scratch_view) ||
        !make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_up_img, &s_up_mem, &s_up_view))
        return 0;
    s_raw_layout = s_scratch_layout = s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkCommandBuffer cmd = get_work_cb();
    if (!cmd) return fail0("work command buffer failed");
    clear_color(cmd, s_raw_img, s_raw_layout, 0, 0, 0, 0);
    img_to_read(cmd, s_raw_img, s_raw_layout);
    clear_depth_stencil(cmd, s_ds_img);
    s_work_pending = 1;

    if (!(s_rpass = vram_render_pass())) return fail0("render pass failed");
    if (!(s_fbo = framebuffer(s_rpass, {s_vram_view, s_ds_view}, w, h))) return fail0("framebuffer failed");
    if (!(s_samp = sampler(VK_FILTER_NEAREST))) return fail0("sampler failed");

    const VkDescriptorSetLayoutBinding sampled_frag{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                                    VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    if (!(s_dsl_tex = set_layout({sampled_frag}))) return fail0("dsl tex");
    if (!(s_dsl_blit = set_layout({sampled_frag}))) return fail0("dsl blit");
    if (!(s_dsl_pack = set_layout({{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
                                   {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}})))
        return fail0("dsl pack");
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 66},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    VkDescriptorPoolCreateInfo pci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pci.maxSets = 66;
    pci.poolSizeCount = 2;
    pci.pPoolSizes = sizes;
    if (p_vkCreateDescriptorPool(s_dev, &pci, nullptr, &s_dpool) != VK_SUCCESS) return fail0("desc pool");
    if (!(s_ds_tex = alloc_set(s_dpool, s_dsl_tex)) || !(s_ds_pack = alloc_set(s_dpool, s_dsl_pack)))
        return fail0("desc set alloc");
    for (VkDescriptorSet& set : s_ds_blit_ring)
        if (!(set = alloc_set(s_dpool, s_dsl_blit))) return fail0("blit set alloc");
    const VkDescriptorImageInfo raw_info{s_samp, s_raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo vram_info{s_samp, s_vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo store_info{VK_NULL_HANDLE, s_raw_view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet writes[3]{};
    const VkDescriptorSet sets[3] = {s_ds_tex, s_ds_pack, s_ds_pack};
    const VkDescriptorImageInfo* infos[3] = {&raw_info, &vram_info, &store_info};
    for (int i = 0; i < 3; i++) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = sets[i];
        writes[i].dstBinding = i == 2 ? 1 : 0;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = i == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        writes[i].pImageInfo = infos[i];
    }
    p_vkUpdateDescriptorSets(s_dev, 3, writes, 0, nullptr);

    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    if (!(s_pl_geo = pipeline_layout(VK_NULL_HANDLE, VK_SHADER_STAGE_VERTEX_BIT, 12))) return fail0("pl geo");
    if (!(s_pl_tex = pipeline_layout(s_dsl_tex, vf, 48))) return fail0("pl tex");
    if (!(s_pl_blit = pipeline_layout(s_dsl_blit, vf, 48))) return fail0("pl blit");
    if (!(s_pl_pack = pipeline_layout(s_dsl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 12))) return fail0("pl pack");

    s_mod_geo_vert = SHADER(spv_geo_vert);
    s_mod_geo_frag = SHADER(spv_geo_frag);
    s_mod_tex_vert = SHADER(spv_geo_tex_vert);
    s_mod_tex_frag = SHADER(spv_geo_tex_frag);
    s_mod_blit_vert = SHADER(spv_blit_vert);
    s_mod_blit_frag = SHADER(spv_blit_frag);
    if (!s_mod_geo_vert || !s_mod_geo_frag || !s_mod_tex_vert || !s_mod_tex_frag || !s_mod_blit_vert ||
        !s_mod_blit_frag)
        return fail0("shader module failed");
    VkShaderModule pack = SHADER(spv_pack_comp);
    if (!pack) return fail0("pack module failed");
    VkComputePipelineCreateInfo cci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    cci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, pack,
                 "main", nullptr};
    cci.layout = s_pl_pack;
    const VkResult pr = p_vkCreateComputePipelines(s_dev, VK_NULL_HANDLE, 1, &cci, nullptr, &s_pipe_pack);
    p_vkDestroyShaderModule(s_dev, pack, nullptr);
    if (pr != VK_SUCCESS) {
        s_pipe_pack = VK_NULL_HANDLE;
        return fail0("pack pipeline failed");
    }

    void* map = nullptr;
    const VkBufferUsageFlags vb = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (!host_buffer(VkDeviceSize(kGeoVertices) * kGeoVertexBytes, vb, &s_vbuf, &s_vbuf_mem, &map))
        return fail0("vertex buffer failed");
    s_vmap = static_cast<uint8_t*>(map);
    if (!host_buffer(VkDeviceSize(kTexVertices) * kTexVertexBytes, vb, &s_tbuf, &s_tbuf_mem, &map))
        return fail0("vertex buffer failed");
    s_tmap = static_cast<uint8_t*>(map);
    s_vbase = s_vcount = s_tbase = s_tcount = 0;

    vk_gpu_sync_internal();
    s_ready = 1;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    return 1;
}

// ---- creation and shutdown ----

// Looks an entry point up (instance or device level); a missing one fails creation naming it.
template <typename T>
bool resolve_entry(T& fn, void (*found)(void), const char* name) {
    fn = reinterpret_cast<T>(found);
    if (!fn) {
        char text[96];
        std::snprintf(text, sizeof text, "missing %s", name);
        vk_fail(text);
    }
    return fn != nullptr;
}
template <typename T>
bool resolve_instance(T& fn, const char* name) {
    return resolve_entry(fn, p_vkGetInstanceProcAddr(s_instance, name), name);
}
template <typename T>
bool resolve_device(T& fn, const char* name) {
    return resolve_entry(fn, p_vkGetDeviceProcAddr(s_dev, name), name);
}

int init_context(void* window) {
    s_win = window;
    if (!s_platform || !s_platform->load_library || s_platform->load_library() != 0)
        return fail0("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    p_vkGetInstanceProcAddr =
        s_platform->get_instance_proc_addr ? reinterpret_cast<PFN_vkGetInstanceProcAddr>(s_platform->get_instance_proc_addr())
                                           : nullptr;
    if (!p_vkGetInstanceProcAddr) return fail0("no vkGetInstanceProcAddr from SDL");
    PFN_vkEnumerateInstanceExtensionProperties enum_ext = nullptr;
    PFN_vkEnumerateInstanceLayerProperties enum_layers = nullptr;
    if (!resolve_instance(p_vkCreateInstance, "vkCreateInstance") ||
        !resolve_instance(enum_ext, "vkEnumerateInstanceExtensionProperties") ||
        !resolve_instance(enum_layers, "vkEnumerateInstanceLayerProperties"))
        return 0;

    const char* extensions[16];
    unsigned count = 0;
    if (!s_platform->instance_extensions || s_platform->instance_extensions(window, &count, nullptr) != 0)
        return fail0("SDL_Vulkan_GetInstanceExtensions failed");
    const char* all[64];
    unsigned all_count = std::min(count, 64u);
    if (s_platform->instance_extensions(window, &all_count, all) != 0)
        return fail0("SDL_Vulkan_GetInstanceExtensions failed");
    count = std::min(all_count, 16u);
    std::copy(all, all + count, extensions);

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "vexlan";
    app.apiVersion = VK_MAKE_VERSION(1, 1, 0);
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = count;
    ici.ppEnabledExtensionNames = extensions;
    if (p_vkCreateInstance(&ici, nullptr, &s_instance) != VK_SUCCESS) {
        s_instance = VK_NULL_HANDLE;
        return fail0("vkCreateInstance failed");
    }
#define VK_RESOLVE(name) if (!resolve_instance(p_##name, #name)) return 0;
    VK_INSTANCE_FUNCS(VK_RESOLVE)
#undef VK_RESOLVE
    uint64_t surface = 0;
    if (!s_platform->create_surface || s_platform->create_surface(window, s_instance, &surface) != 0)
        return fail0("SDL_Vulkan_CreateSurface failed");
    s_surface = VkSurfaceKHR(surface);
    if (!pick_device()) return 0;

    // The pack pass writes 16-bit words into a storage image, which needs the extended storage formats.
    VkPhysicalDeviceFeatures supported{}, features{};
    p_vkGetPhysicalDeviceFeatures(s_phys, &supported);
    features.shaderStorageImageExtendedFormats = supported.shaderStorageImageExtendedFormats;
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = s_qfam;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    const char* device_ext = "VK_KHR_swapchain";
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = &device_ext;
    dci.pEnabledFeatures = &features;
    if (p_vkCreateDevice(s_phys, &dci, nullptr, &s_dev) != VK_SUCCESS) {
        s_dev = VK_NULL_HANDLE;
        return fail0("vkCreateDevice failed");
    }
#define VK_RESOLVE(name) if (!resolve_device(p_##name, #name)) return 0;
    VK_DEVICE_FUNCS(VK_RESOLVE)
#undef VK_RESOLVE
    p_vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);

    VkCommandPoolCreateInfo cpi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    cpi.queueFamilyIndex = s_qfam;
    cpi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    if (p_vkCreateCommandPool(s_dev, &cpi, nullptr, &s_cmd_pool) != VK_SUCCESS) return fail0("vkCreateCommandPool failed");
    cpi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (p_vkCreateCommandPool(s_dev, &cpi, nullptr, &s_work_pool) != VK_SUCCESS)
        return fail0("vkCreateCommandPool(work) failed");
    if (!create_swapchain()) return 0;
    VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cai.commandPool = s_cmd_pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 2;
    if (p_vkAllocateCommandBuffers(s_dev, &cai, s_cmd) != VK_SUCCESS) return fail0("vkAllocateCommandBuffers failed");
    for (int slot = 0; slot < 2; slot++) {
        VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        if (p_vkCreateSemaphore(s_dev, &sci, nullptr, &s_sem_acquire[slot]) != VK_SUCCESS ||
            p_vkCreateSemaphore(s_dev, &sci, nullptr, &s_sem_render[slot]) != VK_SUCCESS ||
            p_vkCreateFence(s_dev, &fci, nullptr, &s_fence[slot]) != VK_SUCCESS)
            return fail0("sync object creation failed");
    }
    if (!create_vram_image() || !create_render_targets()) return 0;
    s_ctx_ok = 1;
    std::printf("vexlan: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n");
    std::fflush(stdout);
    return 1;
}

void wide_free_all();
void cpres_cache_free();

template <typename T, typename F>
void destroy(T& handle, F fn) {
    if (handle) fn(s_dev, handle, nullptr);
    handle = VK_NULL_HANDLE;
}

// Destroys whatever exists, in dependency order; safe on a partly created context.
void destroy_everything() {
    if (s_dev) {
        p_vkDeviceWaitIdle(s_dev);
        pp_release_swapchain();
        destroy(s_pp_pool, p_vkDestroyDescriptorPool);
        destroy(s_pp_pl, p_vkDestroyPipelineLayout);
        destroy(s_pp_dsl, p_vkDestroyDescriptorSetLayout);
        destroy(s_pp_vert, p_vkDestroyShaderModule);
        destroy(s_pp_frag, p_vkDestroyShaderModule);
        destroy(s_pp_near, p_vkDestroySampler);
        destroy(s_pp_lin, p_vkDestroySampler);
        s_pp_ds[0] = s_pp_ds[1] = VK_NULL_HANDLE;
        s_pp_failed = 0;
        if (s_work_pool && s_queue) vk_gpu_sync_internal();
        cpres_cache_free();
        free_host_buffer(s_osd_buf, s_osd_mem);
        s_osd_map = nullptr;
        s_osd_cap = 0;
        for (StagingEntry& e : s_staging_cache)
            if (e.buffer) staging_destroy(e.buffer, e.memory);
        wide_free_all();
        for (VkPipeline& p : s_pipe_cache) destroy(p, p_vkDestroyPipeline);
        destroy(s_pipe_pack, p_vkDestroyPipeline);
        for (VkShaderModule* m : {&s_mod_geo_vert, &s_mod_geo_frag, &s_mod_tex_vert, &s_mod_tex_frag, &s_mod_blit_vert,
                                  &s_mod_blit_frag})
            destroy(*m, p_vkDestroyShaderModule);
        for (VkPipelineLayout* l : {&s_pl_geo, &s_pl_tex, &s_pl_blit, &s_pl_pack}) destroy(*l, p_vkDestroyPipelineLayout);
        destroy(s_dpool, p_vkDestroyDescriptorPool);
        s_ds_tex = s_ds_pack = VK_NULL_HANDLE;
        for (VkDescriptorSet& set : s_ds_blit_ring) set = VK_NULL_HANDLE;
        for (VkDescriptorSetLayout* l : {&s_dsl_tex, &s_dsl_pack, &s_dsl_blit}) destroy(*l, p_vkDestroyDescriptorSetLayout);
        destroy(s_samp, p_vkDestroySampler);
        destroy(s_fbo, p_vkDestroyFramebuffer);
        destroy(s_rpass, p_vkDestroyRenderPass);
        free_host_buffer(s_vbuf, s_vbuf_mem);
        free_host_buffer(s_tbuf, s_tbuf_mem);
        s_vmap = s_tmap = nullptr;
        destroy_image(s_vram_img, s_vram_mem, s_vram_view);
        destroy_image(s_raw_img, s_raw_mem, s_raw_view);
        destroy_image(s_ds_img, s_ds_mem, s_ds_view);
        destroy_image(s_scratch_img, s_scratch_mem, s_scratch_view);
        destroy_image(s_up_img, s_up_mem, s_up_view);
        for (int slot = 0; slot < 2; slot++) {
            destroy(s_sem_acquire[slot], p_vkDestroySemaphore);
            destroy(s_sem_render[slot], p_vkDestroySemaphore);
            destroy(s_fence[slot], p_vkDestroyFence);
        }
        pp_release_swapchain();
        destroy(s_swapchain, p_vkDestroySwapchainKHR);
        s_swapchain_stale = false;
        destroy(s_work_pool, p_vkDestroyCommandPool);
        destroy(s_cmd_pool, p_vkDestroyCommandPool);
        s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
        s_work_cb = VK_NULL_HANDLE;
        p_vkDestroyDevice(s_dev, nullptr);
        s_dev = VK_NULL_HANDLE;
        s_queue = VK_NULL_HANDLE;
    }
    if (s_instance) {
        if (s_surface && p_vkDestroySurfaceKHR) p_vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
        s_surface = VK_NULL_HANDLE;
        if (p_vkDestroyInstance) p_vkDestroyInstance(s_instance, nullptr);
        s_instance = VK_NULL_HANDLE;
    }
    s_ctx_ok = 0;
    s_ready = 0;
    s_work_pending = 0;
    s_pending_n = 0;
    s_up_nrects = 0;
    s_pack_dirty = {};
    s_geo_bbox = {};
    s_gpu_dirty = 0;
    s_geo_semi = s_tb_semi = -2;
    s_vbase = s_vcount = s_tbase = s_tcount = 0;
    s_frame_idx = 0;
    s_sc_count = 0;
}

// ---- uploads, copies, pack, readback ----

void flush_tex_batch();
void flush_geometry();
void begin_geo_pass(VkCommandBuffer cmd);
VkPipeline get_pipeline(int kind, int blend, int stencil, int no_color);

void dirty_extend(DirtyRect& d, int x0, int y0, int x1, int y1);

void up_add(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1) return;
    for (int i = 0; i < s_up_nrects; i++) {
        UpRect& e = s_up_rects[i];
        if (x0 >= e.x0 && y0 >= e.y0 && x1 <= e.x1 && y1 <= e.y1) return;
        if (x0 <= e.x0 && y0 <= e.y0 && x1 >= e.x1 && y1 >= e.y1) {
            e = {1, x0, y0, x1, y1};
            return;
        }
        if (y0 == e.y0 && y1 == e.y1 && x0 <= e.x1 + 1 && x1 >= e.x0 - 1) {
            e.x0 = std::min(e.x0, x0);
            e.x1 = std::max(e.x1, x1);
            return;
        }
        if (x0 == e.x0 && x1 == e.x1 && y0 <= e.y1 + 1 && y1 >= e.y0 - 1) {
            e.y0 = std::min(e.y0, y0);
            e.y1 = std::max(e.y1, y1);
            return;
        }
    }
    if (s_up_nrects == 64) {
        if (s_ready) {
            flush_cpu_upload();
        } else {
            DirtyRect box{1, x0, y0, x1, y1};
            for (const UpRect& e : s_up_rects) dirty_extend(box, e.x0, e.y0, e.x1, e.y1);
            s_up_rects[0] = {1, box.x0, box.y0, box.x1, box.y1};
            s_up_nrects = 1;
            return;
        }
    }
    s_up_rects[s_up_nrects++] = {1, x0, y0, x1, y1};
}

void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int main_w = std::min(w, 1024 - x), wrap_w = w - main_w;
    const int main_h = std::min(h, 512 - y), wrap_h = h - main_h;
    up_add(x, y, x + main_w - 1, y + main_h - 1);
    if (wrap_w > 0) up_add(0, y, wrap_w - 1, y + main_h - 1);
    if (wrap_h > 0) up_add(x, 0, x + main_w - 1, wrap_h - 1);
    if (wrap_w > 0 && wrap_h > 0) up_add(0, 0, wrap_w - 1, wrap_h - 1);
}

struct BlitPush {
    float bias;
    int32_t mode, set_mask, divisor, offset[2], pad[2], dst[4];
};
static_assert(sizeof(BlitPush) == 48, "blit push constants");

float vram_bias() { return 0.5f / float(s_scale) - 1.0f / 64.0f; }

void set_viewport(VkCommandBuffer cmd, float w, float h) {
    VkViewport vp{0, 0, w, h, 0, 1};
    p_vkCmdSetViewport(cmd, 0, 1, &vp);
}
void set_scissor(VkCommandBuffer cmd, int x, int y, int w, int h) {
    VkRect2D r{{std::max(x, 0), std::max(y, 0)}, {uint32_t(std::max(w, 0)), uint32_t(std::max(h, 0))}};
    p_vkCmdSetScissor(cmd, 0, 1, &r);
}

void blit_draw(VkCommandBuffer cmd, const BlitPush& push, int mode, int stencil, int reference) {
    VkPipeline pipe = get_pipeline(2, 0, stencil, 0);
    if (!pipe) return;
    BlitPush p = push;
    p.mode = mode;
    p_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, uint32_t(reference));
    p_vkCmdPushConstants(cmd, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof p, &p);
    p_vkCmdDraw(cmd, 6, 1, 0, 0);
}

void flush_cpu_upload() {
    if (!s_up_nrects || !s_ready || !s_vram) return;
    UpRect rects[64];
    const int n = s_up_nrects;
    std::copy(s_up_rects, s_up_rects + n, rects);
    s_up_nrects = 0;
    flush_tex_batch();
    flush_geometry();
    s_perf_cur.upload += 1;
    VkDeviceSize texels = 0;
    for (int i = 0; i < n; i++) texels += (VkDeviceSize(rects[i].x1 - rects[i].x0 + 1) * (rects[i].y1 - rects[i].y0 + 1) + 1) & ~VkDeviceSize(1);
    VkBuffer a, b;
    VkDeviceMemory am, bm;
    void *amap, *bmap;
    if (!make_staging(texels * 2, &a, &am, &amap)) return;
    if (!make_staging(texels * 4, &b, &bm, &bmap)) {
        defer_release(a, am);
        return;
    }
    VkBufferImageCopy ra[64], rb[64];
    VkDeviceSize offset = 0;
    for (int i = 0; i < n; i++) {
        const UpRect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        uint16_t* words = static_cast<uint16_t*>(amap) + offset;
        uint8_t* colours = static_cast<uint8_t*>(bmap) + offset * 4;
        for (int y = 0; y < h; y++) {
            const uint16_t* row = s_vram + size_t(r.y0 + y) * 1024 + r.x0;
            std::memcpy(words + size_t(y) * w, row, size_t(w) * 2);
            for (int x = 0; x < w; x++) {
                const uint16_t v = row[x];
                uint8_t* c = colours + (size_t(y) * w + x) * 4;
                c[0] = uint8_t((v & 31) << 3);
                c[1] = uint8_t(((v >> 5) & 31) << 3);
                c[2] = uint8_t(((v >> 10) & 31) << 3);
                c[3] = (v & 0x8000) ? 255 : 0;
            }
        }
        const VkImageSubresourceLayers sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        ra[i] = {offset * 2, 0, 0, sub, {r.x0, r.y0, 0}, {uint32_t(w), uint32_t(h), 1}};
        rb[i] = {offset * 4, 0, 0, sub, {r.x0, r.y0, 0}, {uint32_t(w), uint32_t(h), 1}};
        offset += (VkDeviceSize(w) * h + 1) & ~VkDeviceSize(1);
    }
    VkCommandBuffer cmd = get_work_cb();
    if (!cmd) {
        defer_release(a, am);
        defer_release(b, bm);
        return;
    }
    img_to(cmd, s_raw_img, s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cmd, a, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n), ra);
    img_to_read(cmd, s_raw_img, s_raw_layout);
    img_to(cmd, s_up_img, s_up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cmd, b, s_up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n), rb);
    s_work_pending = 1;
    defer_release(a, am);
    defer_release(b, bm);

    VkDescriptorSet set = take_blit_set(s_up_view);
    cmd = get_work_cb();
    if (!cmd) return;
    img_to_read(cmd, s_up_img, s_up_layout);
    img_to_color(cmd, s_vram_img, s_vram_layout);
    begin_geo_pass(cmd);
    set_viewport(cmd, float(1024 * s_scale), float(512 * s_scale));
    p_vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
    for (int i = 0; i < n; i++) {
        const UpRect& r = rects[i];
        set_scissor(cmd, r.x0 * s_scale, r.y0 * s_scale, (r.x1 - r.x0 + 1) * s_scale, (r.y1 - r.y0 + 1) * s_scale);
        s_perf_cur.blit += 1;
        const BlitPush push{vram_bias(), 0, 0, s_scale, {0, 0}, {0, 0}, {r.x0, r.y0, r.x1 + 1, r.y1 + 1}};
        blit_draw(cmd, push, 1, 0, 0);
        blit_draw(cmd, push, 2, 0, 1);
    }
    p_vkCmdEndRenderPass(cmd);
    img_to_src(cmd, s_vram_img, s_vram_layout);
    s_work_pending = 1;
    s_gpu_dirty = 1;
}

void dirty_extend(DirtyRect& d, int x0, int y0, int x1, int y1) {
    if (!d.valid) {
        d = {1, x0, y0, x1, y1};
        return;
    }
    d.x0 = std::min(d.x0, x0);
    d.y0 = std::min(d.y0, y0);
    d.x1 = std::max(d.x1, x1);
    d.y1 = std::max(d.y1, y1);
}

void pack_flush() {
    if (!s_pack_dirty.valid || !s_ready) return;
    const DirtyRect r = s_pack_dirty;
    s_pack_dirty.valid = 0;
    s_perf_cur.pack += 1;
    VkCommandBuffer cmd = get_work_cb();
    if (!cmd) return;
    img_to_read(cmd, s_vram_img, s_vram_layout);
    img_to(cmd, s_raw_img, s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
    p_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
    p_vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
    const int32_t push[3] = {s_scale, r.x0, r.y0};
    p_vkCmdPushConstants(cmd, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
    p_vkCmdDispatch(cmd, uint32_t(r.x1 - r.x0 + 8) / 8, uint32_t(r.y1 - r.y0 + 8) / 8, 1);
    img_to_read(cmd, s_raw_img, s_raw_layout);
    img_to_src(cmd, s_vram_img, s_vram_layout);
    s_work_pending = 1;
}

void readback_vram() {
    if (!s_ready || !s_gpu_dirty || !s_vram) return;
    if (psx_netplay_active()) {
        s_gpu_dirty = 0;
        return;
    }
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    dirty_extend(s_pack_dirty, 0, 0, 1023, 511);
    pack_flush();
    VkBuffer buf;
    VkDeviceMemory mem;
    void* map;
    if (!make_staging(1024 * 512 * 2, &buf, &mem, &map)) return;
    VkCommandBuffer cmd = get_work_cb();
    if (!cmd) {
        staging_release(buf, mem);
        return;
    }
    img_to_src(cmd, s_raw_img, s_raw_layout);
    const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {1024, 512, 1}};
    p_vkCmdCopyImageToBuffer(cmd, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
    img_to_read(cmd, s_raw_img, s_raw_layout);
    s_work_pending = 1;
    vk_gpu_sync_internal();
    std::memcpy(s_vram, map, 1024 * 512 * 2);
    staging_release(buf, mem);
    s_gpu_dirty = 0;
}

// The CPU side saw the display enter or leave 24-bit mode: what was queued before belongs to the other picture.
void note_cpu_write_depth() {
    const int depth24 = gpu_display_is_depth24() != 0;
    if (depth24 && !s_depth24_skip_up) {
        s_up_nrects = 0;
        s_depth24_skip_up = 1;
    } else if (!depth24 && s_depth24_skip_up) {
        s_up_nrects = 0;
        gpu_depth24_upload_span_reset();
        s_depth24_skip_up = 0;
    }
}

void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    sw_fill_rect(x, y, w, h, colour);
    if (!s_ctx_ok) return;
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    w = std::min(w, 1024 - x);
    h = std::min(h, 512 - y);
    if (w > 0 && h > 0) up_add(x, y, x + w - 1, y + h - 1);
}

void vkb_vram_write(int x, int y, uint16_t word) {
    sw_vram_write(x, y, word);
    if (!s_ctx_ok) return;
    note_cpu_write_depth();
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    sw_vram_transfer_in(x, y, w, h, src);
    if (!s_ctx_ok) return;
    note_cpu_write_depth();
    if (s_depth24_skip_up) {
        // A movie frame over the displayed picture is shown from CPU VRAM; it never needs the GPU.
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        const int band_w = std::max(8, int(info.width * 3 + 1) / 2), band_h = std::max(1, int(info.height));
        const int dx = int(info.display_x & 1023), dy = int(info.display_y & 511), sx = x & 1023, sy = y & 511;
        const bool big = w > 256 || h > 256;
        const bool over = dx < sx + w && sx < dx + band_w && dy < sy + h && sy < dy + band_h;
        const bool frame_sized = (band_h - 8 <= h && h <= band_h + 16 && w >= (3 * band_w) / 4) ||
                                 int64_t(w) * h >= (int64_t(band_w) * band_h) / 2;
        if (big && over && frame_sized && !(w >= 1024 && h >= 512)) return;
    }
    up_add_transfer(x, y, w, h);
}

uint16_t vkb_vram_read(int x, int y) {
    readback_vram();
    return s_vram ? s_vram[size_t(y & 511) * 1024 + size_t(x & 1023)] : 0;
}

void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    readback_vram();
    if (w <= 0 || h <= 0) return;
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++)
            dst[size_t(row) * w + col] = s_vram ? s_vram[size_t((y + row) & 511) * 1024 + size_t((x + col) & 1023)] : 0;
}

void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!s_ctx_ok || w <= 0 || h <= 0) return;
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    w = std::min(w, 1024 - sx);
    w = std::min(w, 1024 - dx);
    h = std::min(h, 512 - sy);
    h = std::min(h, 512 - dy);
    if (w <= 0 || h <= 0 || sx < 0 || sy < 0 || dx < 0 || dy < 0) return;
    s_perf_cur.copy += 1;
    VkCommandBuffer cmd = get_work_cb();
    if (!cmd) return;
    const int s = s_scale;
    img_to_src(cmd, s_vram_img, s_vram_layout);
    img_to(cmd, s_scratch_img, s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkImageSubresourceLayers sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    const VkImageCopy region{sub, {sx * s, sy * s, 0}, sub, {sx * s, sy * s, 0}, {uint32_t(w * s), uint32_t(h * s), 1}};
    p_vkCmdCopyImage(cmd, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    s_work_pending = 1;
    s_perf_cur.blit += 1;
    VkDescriptorSet set = take_blit_set(s_scratch_view);
    cmd = get_work_cb();
    if (!cmd) return;
    img_to_read(cmd, s_scratch_img, s_scratch_layout);
    img_to_color(cmd, s_vram_img, s_vram_layout);
    begin_geo_pass(cmd);
    set_viewport(cmd, float(1024 * s), float(512 * s));
    set_scissor(cmd, dx * s, dy * s, w * s, h * s);
    p_vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
    const BlitPush push{vram_bias(), 0, s_mask_set, 1, {(sx - dx) * s, (sy - dy) * s}, {0, 0}, {dx, dy, dx + w, dy + h}};
    if (!s_mask_check) {
        blit_draw(cmd, push, 1, 0, s_mask_set);
        blit_draw(cmd, push, 2, 0, 1);
    } else {
        blit_draw(cmd, push, 1, s_mask_set ? 2 : 1, 0);
        blit_draw(cmd, push, 2, 2, 0);
    }
    p_vkCmdEndRenderPass(cmd);
    img_to_src(cmd, s_vram_img, s_vram_layout);
    s_work_pending = 1;
    dirty_extend(s_pack_dirty, dx, dy, dx + w - 1, dy + h - 1);
    s_gpu_dirty = 1;
    if (s_vram)
        for (int row = 0; row < h; row++)
            for (int col = 0; col < w; col++)
                s_vram[size_t(dy + row) * 1024 + size_t(dx + col)] = s_vram[size_t(sy + row) * 1024 + size_t(sx + col)];
}

// ---- pipelines ----

// A graphics pipeline with the fixed state every pipeline here shares: triangle lists, no culling, one sample, one
// colour attachment, dynamic viewport and scissor (and stencil reference when ds is given).
VkPipeline build_pipeline(VkShaderModule vs, VkShaderModule fs, const VkPipelineVertexInputStateCreateInfo& vin,
                          const VkPipelineDepthStencilStateCreateInfo* ds,
                          const VkPipelineColorBlendAttachmentState& att, float constant, VkPipelineLayout layout,
                          VkRenderPass rp) {
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vs, "main", nullptr};
    stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, fs, "main", nullptr};
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &att;
    cb.blendConstants[0] = cb.blendConstants[1] = cb.blendConstants[2] = cb.blendConstants[3] = constant;
    const VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = ds ? 3 : 2;
    dy.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    ci.stageCount = 2;
    ci.pStages = stages;
    ci.pVertexInputState = &vin;
    ci.pInputAssemblyState = &ia;
    ci.pViewportState = &vp;
    ci.pRasterizationState = &rs;
    ci.pMultisampleState = &ms;
    ci.pDepthStencilState = ds;
    ci.pColorBlendState = &cb;
    ci.pDynamicState = &dy;
    ci.layout = layout;
    ci.renderPass = rp;
    VkPipeline pipe = VK_NULL_HANDLE;
    if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &ci, nullptr, &pipe) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pipe;
}

VkPipeline get_pipeline(int kind, int blend, int stencil, int no_color) {
    VkPipeline& slot = s_pipe_cache[60 * kind + 6 * blend + 2 * stencil + no_color];
    if (slot) return slot;
    VkShaderModule vs = kind == 0 ? s_mod_geo_vert : kind == 1 ? s_mod_tex_vert : s_mod_blit_vert;
    VkShaderModule fs = kind == 0 ? s_mod_geo_frag : kind == 1 ? s_mod_tex_frag : s_mod_blit_frag;
    VkVertexInputBindingDescription binding{0, kind == 0 ? kGeoVertexBytes : kTexVertexBytes, VK_VERTEX_INPUT_RATE_VERTEX};
    const VkVertexInputAttributeDescription geo_attrs[] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                           {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8}};
    const VkVertexInputAttributeDescription tex_attrs[] = {
        {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},  {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},
        {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16}, {3, 0, VK_FORMAT_R32G32_SFLOAT, 32},
        {4, 0, VK_FORMAT_R32G32_SFLOAT, 40}, {5, 0, VK_FORMAT_R32_SFLOAT, 48},
        {6, 0, VK_FORMAT_R32_SFLOAT, 52},    {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56},
        {8, 0, VK_FORMAT_R32_SFLOAT, 72}};
    VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    if (kind != 2) {
        vin.vertexBindingDescriptionCount = 1;
        vin.pVertexBindingDescriptions = &binding;
        vin.vertexAttributeDescriptionCount = kind == 0 ? 2 : 9;
        vin.pVertexAttributeDescriptions = kind == 0 ? geo_attrs : tex_attrs;
    }
    VkStencilOpState st{};
    st.failOp = st.depthFailOp = VK_STENCIL_OP_KEEP;
    st.passOp = stencil == 0 ? VK_STENCIL_OP_REPLACE : stencil == 1 ? VK_STENCIL_OP_KEEP : VK_STENCIL_OP_INVERT;
    st.compareOp = stencil == 0 ? VK_COMPARE_OP_ALWAYS : VK_COMPARE_OP_EQUAL;
    st.compareMask = st.writeMask = 1;
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    ds.stencilTestEnable = VK_TRUE;
    ds.front = ds.back = st;
    VkPipelineColorBlendAttachmentState att{};
    att.colorWriteMask = no_color ? 0
                                  : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                        VK_COLOR_COMPONENT_A_BIT;
    float constant = 0.0f;
    if (blend >= 1 && blend <= 4) {
        static const VkBlendFactor src[] = {VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE,
                                            VK_BLEND_FACTOR_CONSTANT_ALPHA};
        static const VkBlendFactor dst[] = {VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE,
                                            VK_BLEND_FACTOR_ONE};
        static const float constants[] = {0.5f, 1.0f, 1.0f, 0.25f};
        att.blendEnable = VK_TRUE;
        att.srcColorBlendFactor = src[blend - 1];
        att.dstColorBlendFactor = dst[blend - 1];
        att.colorBlendOp = blend == 3 ? VK_BLEND_OP_REVERSE_SUBTRACT : VK_BLEND_OP_ADD;
        att.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        att.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        att.alphaBlendOp = VK_BLEND_OP_ADD;
        constant = constants[blend - 1];
    }
    slot = build_pipeline(vs, fs, vin, &ds, att, constant, kind == 0 ? s_pl_geo : kind == 1 ? s_pl_tex : s_pl_blit,
                          s_rpass);
    if (!slot) {
        vk_fail("graphics pipeline create failed");
    }
    return slot;
}

void begin_pass_on(VkCommandBuffer cmd, VkImage colour, VkImage depth, VkFramebuffer fb, uint32_t w, uint32_t h) {
    barrier(cmd, depth, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
            VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
            VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
    barrier(cmd, colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
            VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = s_rpass;
    bi.framebuffer = fb;
    bi.renderArea = {{0, 0}, {w, h}};
    p_vkCmdBeginRenderPass(cmd, &bi, VK_SUBPASS_CONTENTS_INLINE);
}

void begin_geo_pass(VkCommandBuffer cmd) {
    begin_pass_on(cmd, s_vram_img, s_ds_img, s_fbo, 1024u * s_scale, 512u * s_scale);
}

// Viewport over the VRAM framebuffer, scissor from the drawing area.
void set_vp_scissor(VkCommandBuffer cmd) {
    set_viewport(cmd, float(1024 * s_scale), float(512 * s_scale));
    const int x = std::max(s_da_x1, 0), y = std::max(s_da_y1, 0);
    set_scissor(cmd, x * s_scale, y * s_scale, std::max(0, std::min(s_da_x2, 1023) - x + 1) * s_scale,
                std::max(0, std::min(s_da_y2, 511) - y + 1) * s_scale);
}

// ---- batching ----

struct GeoPush {
    float bias, shift, half_width;
};
struct TexPush {
    float bias, shift, half_width;
    int32_t pass, mask_set, filter, zero[2], window[4];
};
static_assert(sizeof(TexPush) == 48, "textured push constants");

int current_semi() { return s_semi_en ? s_semi_mode : -1; }

void wide_pass_begin(VkCommandBuffer cmd);
float wide_shift() { return float(s_view_shift + s_wide_offset - s_wide_cur_base); }

// Pipeline and stencil reference of a draw: with mask check, only pixels with the bit clear are drawn.
void mask_pipeline(int check, int set, int& stencil, int& reference) {
    stencil = check ? (set ? 2 : 1) : 0;
    reference = check ? 0 : set;
}

// Closes the open batch of a vertex buffer: its vertex range and blend value, and the command buffer to draw it in.
VkCommandBuffer take_batch(uint32_t& base, uint32_t& open, int semi, uint32_t& first, uint32_t& count, int& blend) {
    first = base;
    count = open;
    base += open;
    open = 0;
    blend = semi < 0 ? 0 : semi + 1;
    return get_work_cb();
}

void flush_geometry() {
    if (!s_vcount || !s_ready) return;
    s_perf_cur.geo += 1;
    uint32_t first, count;
    int blend;
    VkCommandBuffer cmd = take_batch(s_vbase, s_vcount, s_geo_semi, first, count, blend);
    if (!cmd) return;
    int stencil, reference;
    mask_pipeline(s_geo_check, s_geo_mask, stencil, reference);
    VkPipeline pipe = get_pipeline(0, blend, stencil, 0);
    img_to_color(cmd, s_vram_img, s_vram_layout);
    begin_geo_pass(cmd);
    set_vp_scissor(cmd);
    const VkDeviceSize zero = 0;
    if (pipe) {
        const GeoPush push{vram_bias(), 0.0f, 512.0f};
        p_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        p_vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, uint32_t(reference));
        p_vkCmdPushConstants(cmd, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
        p_vkCmdBindVertexBuffers(cmd, 0, 1, &s_vbuf, &zero);
        p_vkCmdDraw(cmd, count, 1, first, 0);
    }
    p_vkCmdEndRenderPass(cmd);
    if (s_wide_cur >= 0 && !s_geo_mirror_suppress && pipe) {
        wide_pass_begin(cmd);
        const GeoPush push{vram_bias(), wide_shift(), float(s_wide_w) / 2.0f};
        p_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        p_vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, uint32_t(reference));
        p_vkCmdPushConstants(cmd, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
        p_vkCmdBindVertexBuffers(cmd, 0, 1, &s_vbuf, &zero);
        p_vkCmdDraw(cmd, count, 1, first, 0);
        p_vkCmdEndRenderPass(cmd);
    }
    s_geo_mirror_suppress = 0;
    img_to_src(cmd, s_vram_img, s_vram_layout);
    s_work_pending = 1;
    if (s_geo_bbox.valid) {
        const int x0 = std::max(s_geo_bbox.x0, s_da_x1), y0 = std::max(s_geo_bbox.y0, s_da_y1);
        const int x1 = std::min(s_geo_bbox.x1, s_da_x2), y1 = std::min(s_geo_bbox.y1, s_da_y2);
        if (x0 <= x1 && y0 <= y1) dirty_extend(s_pack_dirty, std::max(x0, 0), std::max(y0, 0), std::min(x1, 1023), std::min(y1, 511));
    }
    s_geo_bbox = {};
    s_gpu_dirty = 1;
}

void tex_draws(VkCommandBuffer cmd, uint32_t first, uint32_t count, int blend, float shift, float half_width) {
    TexPush push{vram_bias(), shift, half_width, 0, s_tb_mask, s_tb_filter, {0, 0},
                 {s_tb_twin[0], s_tb_twin[1], s_tb_twin[2], s_tb_twin[3]}};
    int stencil_a, ref_a;
    mask_pipeline(s_tb_check, s_tb_mask, stencil_a, ref_a);
    const int stencil_b = s_tb_check ? 2 : 0, ref_b = s_tb_check ? 0 : 1;
    const VkDeviceSize zero = 0;
    p_vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
    p_vkCmdBindVertexBuffers(cmd, 0, 1, &s_tbuf, &zero);
    const bool semi = s_tb_semi >= 0;
    struct Draw {
        int pass, blend, stencil, no_color, reference;
    } draws[2] = {{semi ? 1 : 0, 0, stencil_a, 0, ref_a}, {2, semi ? blend : 0, stencil_b, semi ? 0 : 1, ref_b}};
    for (const Draw& d : draws) {
        VkPipeline pipe = get_pipeline(1, d.blend, d.stencil, d.no_color);
        if (!pipe) continue;
        push.pass = d.pass;
        p_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        p_vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, uint32_t(d.reference));
        p_vkCmdPushConstants(cmd, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
        p_vkCmdDraw(cmd, count, 1, first, 0);
    }
}

void flush_tex_batch() {
    if (!s_tcount || !s_ready) return;
    s_perf_cur.tex += 1;
    uint32_t first, count;
    int blend;
    VkCommandBuffer cmd = take_batch(s_tbase, s_tcount, s_tb_semi, first, count, blend);
    if (!cmd) return;
    img_to_read(cmd, s_raw_img, s_raw_layout);
    img_to_color(cmd, s_vram_img, s_vram_layout);
    begin_geo_pass(cmd);
    set_vp_scissor(cmd);
    tex_draws(cmd, first, count, blend, 0.0f, 512.0f);
    p_vkCmdEndRenderPass(cmd);
    if (s_wide_cur >= 0) {
        wide_pass_begin(cmd);
        tex_draws(cmd, first, count, blend, wide_shift(), float(s_wide_w) / 2.0f);
        p_vkCmdEndRenderPass(cmd);
    }
    img_to_src(cmd, s_vram_img, s_vram_layout);
    s_work_pending = 1;
    s_gpu_dirty = 1;
}

// ---- primitives ----

struct GeoVertex {
    float x, y, r, g, b, a;
};
struct TexVertex {
    float x, y, u, v, r, g, b, a, page_x, page_y, clut_x, clut_y, depth, raw, limits[4], q;
};
static_assert(sizeof(GeoVertex) == kGeoVertexBytes && sizeof(TexVertex) == kTexVertexBytes, "vertex layouts");

void colour15(uint16_t c, float out[3]) {
    out[0] = float(c & 31) / 31.0f;
    out[1] = float((c >> 5) & 31) / 31.0f;
    out[2] = float((c >> 10) & 31) / 31.0f;
}

// Opens or continues the untextured batch; false when nothing can be appended.
bool geo_prologue() {
    flush_cpu_upload();
    flush_tex_batch();
    const int semi = current_semi();
    if (!s_vcount || s_geo_semi != semi || s_geo_mask != s_mask_set || s_geo_check != s_mask_check) {
        flush_geometry();
        if (!s_vcount) {
            s_geo_semi = semi;
            s_geo_mask = s_mask_set;
            s_geo_check = s_mask_check;
        }
    }
    return s_ready != 0;
}

void geo_reserve(uint32_t n) {
    if (s_vbase + s_vcount + n > kGeoVertices) {
        flush_geometry();
        if (s_vbase + n > kGeoVertices) vk_gpu_sync_internal();
    }
}

void geo_vertex(float x, float y, const float c[3]) {
    GeoVertex v{x, y, c[0], c[1], c[2], float(s_geo_mask)};
    std::memcpy(s_vmap + size_t(s_vbase + s_vcount) * kGeoVertexBytes, &v, sizeof v);
    s_vcount++;
    const int fx = int(std::floor(x)), fy = int(std::floor(y)), cx = int(std::ceil(x)), cy = int(std::ceil(y));
    if (!s_geo_bbox.valid) s_geo_bbox = {1, fx, fy, cx, cy};
    else dirty_extend(s_geo_bbox, fx, fy, cx, cy);
}

void geo_triangle(const float xs[3], const float ys[3], const float cs[3][3]) {
    geo_reserve(3);
    for (int i = 0; i < 3; i++) geo_vertex(xs[i], ys[i], cs[i]);
}

// The positions of the next triangle: the precise ones when armed, else the integer vertices.
void triangle_positions(int x0, int y0, int x1, int y1, int x2, int y2, float xs[3], float ys[3]) {
    if (s_pc_valid) {
        std::copy(s_pc_x, s_pc_x + 3, xs);
        std::copy(s_pc_y, s_pc_y + 3, ys);
    } else {
        xs[0] = float(x0), xs[1] = float(x1), xs[2] = float(x2);
        ys[0] = float(y0), ys[1] = float(y1), ys[2] = float(y2);
    }
}

void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    if (geo_prologue()) {
        float xs[3], ys[3], cs[3][3];
        triangle_positions(x0, y0, x1, y1, x2, y2, xs, ys);
        colour15(c0, cs[0]);
        colour15(c1, cs[1]);
        colour15(c2, cs[2]);
        geo_triangle(xs, ys, cs);
    }
    s_pc_valid = s_pq_valid = 0;
}

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    vkb_draw_gouraud_triangle(x0, y0, colour, x1, y1, colour, x2, y2, colour);
}

void line_quad(float x0, float y0, float x1, float y1, uint16_t c0, uint16_t c1) {
    const float dx = x1 - x0, dy = y1 - y0, l2 = dx * dx + dy * dy;
    float ox = 0.5f, oy = 0.5f;
    if (l2 > 0.0001f) {
        const float k = 0.5f / std::sqrt(l2);
        ox = -dy * k;
        oy = dx * k;
    }
    float a[3], b[3];
    colour15(c0, a);
    colour15(c1, b);
    geo_reserve(6);
    const float xs1[3] = {x0 + ox, x1 + ox, x1 - ox}, ys1[3] = {y0 + oy, y1 + oy, y1 - oy};
    const float cs1[3][3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {b[0], b[1], b[2]}};
    geo_triangle(xs1, ys1, cs1);
    const float xs2[3] = {x0 + ox, x1 - ox, x0 - ox}, ys2[3] = {y0 + oy, y1 - oy, y0 - oy};
    const float cs2[3][3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {a[0], a[1], a[2]}};
    geo_triangle(xs2, ys2, cs2);
}

void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    if (geo_prologue()) line_quad(float(x0), float(y0), float(x1), float(y1), c0, c1);
}
void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) { vkb_draw_shaded_line(x0, y0, colour, x1, y1, colour); }

void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    const int visible = s_wide_w - 2 * s_wide_offset;
    const bool full_width = s_wide_cur >= 0 && s_wide_cur_base >= x && visible > 0 && x + w - s_wide_cur_base >= visible;
    if (full_width) {
        flush_tex_batch();
        flush_geometry();
    }
    if (!geo_prologue()) return;
    float c[3];
    colour15(colour, c);
    const float cs[3][3] = {{c[0], c[1], c[2]}, {c[0], c[1], c[2]}, {c[0], c[1], c[2]}};
    const float fx = float(x), fy = float(y), fx2 = float(x + w), fy2 = float(y + h);
    geo_reserve(6);
    const float xs1[3] = {fx, fx2, fx2}, ys1[3] = {fy, fy, fy2};
    const float xs2[3] = {fx, fx2, fx}, ys2[3] = {fy, fy2, fy2};
    geo_triangle(xs1, ys1, cs);
    geo_triangle(xs2, ys2, cs);
    if (!full_width) return;
    // A full-screen fill: the VRAM draw alone, then the same rows across the whole wide surface, margins included.
    s_geo_mirror_suppress = 1;
    flush_geometry();
    geo_reserve(6);
    const uint32_t first = s_vbase;
    const float ww = float(s_wide_w);
    const float wx1[3] = {0, ww, ww}, wy1[3] = {fy, fy, fy2}, wx2[3] = {0, ww, 0}, wy2[3] = {fy, fy2, fy2};
    geo_triangle(wx1, wy1, cs);
    geo_triangle(wx2, wy2, cs);
    s_vbase += 6;
    s_vcount = 0;
    s_geo_bbox = {};
    int stencil, reference;
    mask_pipeline(s_geo_check, s_geo_mask, stencil, reference);
    VkPipeline pipe = get_pipeline(0, s_geo_semi < 0 ? 0 : s_geo_semi + 1, stencil, 0);
    VkCommandBuffer cmd = get_work_cb();
    if (!cmd || !pipe) return;
    wide_pass_begin(cmd);
    const GeoPush push{vram_bias(), 0.0f, ww / 2.0f};
    const VkDeviceSize zero = 0;
    p_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, uint32_t(reference));
    p_vkCmdPushConstants(cmd, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
    p_vkCmdBindVertexBuffers(cmd, 0, 1, &s_vbuf, &zero);
    p_vkCmdDraw(cmd, 6, 1, first, 0);
    p_vkCmdEndRenderPass(cmd);
    s_work_pending = 1;
}

struct TexSource {
    int page_x, page_y, depth, clut_x, clut_y;
};

TexSource decode_texpage(int texpage, int clut_x, int clut_y) {
    const int depth = std::min((texpage >> 7) & 3, 2);
    return {(texpage & 15) * 64, ((texpage >> 4) & 1) * 256, depth, clut_x, clut_y};
}

bool overlaps(const DirtyRect& d, int x0, int y0, int x1, int y1) {
    return d.valid && d.x0 <= x1 && x0 <= d.x1 && d.y0 <= y1 && y0 <= d.y1;
}

// Before a textured primitive: flush the untextured batch and uploads, and pack drawn VRAM its texels come from.
void tex_prologue(const TexSource& t) {
    flush_geometry();
    flush_cpu_upload();
    const int page_w = t.depth == 0 ? 64 : t.depth == 1 ? 128 : 256;
    bool touched = overlaps(s_pack_dirty, t.page_x, t.page_y, t.page_x + page_w - 1, t.page_y + 255);
    if (t.depth < 2)
        touched = touched || overlaps(s_pack_dirty, t.clut_x, t.clut_y, t.clut_x + (t.depth == 0 ? 15 : 255), t.clut_y);
    if (touched) {
        flush_tex_batch();
        if (s_ready && s_pack_dirty.valid) pack_flush();
    }
}

// Limits when one 256-texel block holds both ends, else the whole page width.
void block_rule(int& lo, int& hi) {
    if ((lo >> 8) != (hi >> 8)) lo = 0, hi = 255;
    else lo &= 255, hi &= 255;
}

// Appends one textured triangle; limits[] given by rectangles, else derived from the coordinates and gradients.
void tex_triangle(const float xs[3], const float ys[3], int us[3], int vs[3], const float cs[3][3], const TexSource& t,
                  int raw, const int* limits, bool precise) {
    int lim[4];
    if (limits) {
        std::copy(limits, limits + 4, lim);
    } else {
        int* axis[2] = {us, vs};
        const float d = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0]);
        for (int a = 0; a < 2; a++) {
            int* c = axis[a];
            int lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
            if (!s_pq_valid && d != 0.0f) {
                const float ddx = float(c[0]) * (ys[1] - ys[2]) + float(c[1]) * (ys[2] - ys[0]) + float(c[2]) * (ys[0] - ys[1]);
                const float ddy = float(c[0]) * (xs[2] - xs[1]) + float(c[1]) * (xs[0] - xs[2]) + float(c[2]) * (xs[1] - xs[0]);
                float g = ddy == 0.0f ? ddx : ddx == 0.0f ? ddy : 0.0f;
                if (d < 0) g = -g;
                if (g > 0 && lo < hi) hi -= 1;
                if (g < 0) {
                    if (lo < hi) lo += 1;
                    for (int i = 0; i < 3; i++) c[i] += 1;
                }
            }
            block_rule(lo, hi);
            lim[a] = lo;
            lim[a + 2] = hi;
        }
    }
    const int semi = current_semi();
    if (s_tcount && !(semi == -1 && s_tb_semi == -1 && s_tb_mask == s_mask_set && s_tb_check == s_mask_check &&
                      s_tb_filter == s_texfilter && s_tb_twin[0] == s_tw_mask_x && s_tb_twin[1] == s_tw_mask_y &&
                      s_tb_twin[2] == s_tw_off_x && s_tb_twin[3] == s_tw_off_y))
        flush_tex_batch();
    if (s_tbase + s_tcount + 3 > kTexVertices) {
        flush_tex_batch();
        if (s_tbase + 3 > kTexVertices) vk_gpu_sync_internal();
    }
    if (!s_tcount) {
        s_tb_semi = semi;
        s_tb_mask = s_mask_set;
        s_tb_check = s_mask_check;
        s_tb_filter = s_texfilter;
        s_tb_twin[0] = s_tw_mask_x, s_tb_twin[1] = s_tw_mask_y, s_tb_twin[2] = s_tw_off_x, s_tb_twin[3] = s_tw_off_y;
    }
    int bx0 = 1 << 30, by0 = 1 << 30, bx1 = -(1 << 30), by1 = -(1 << 30);
    for (int i = 0; i < 3; i++) {
        TexVertex v{xs[i], ys[i], float(us[i]), float(vs[i]), cs[i][0], cs[i][1], cs[i][2], 1.0f,
                    float(t.page_x), float(t.page_y), float(t.clut_x), float(t.clut_y), float(t.depth), float(raw),
                    {float(lim[0]), float(lim[1]), float(lim[2]), float(lim[3])}, s_pq_valid ? s_pq[i] : 0.0f};
        std::memcpy(s_tmap + size_t(s_tbase + s_tcount) * kTexVertexBytes, &v, sizeof v);
        s_tcount++;
        bx0 = std::min(bx0, int(std::floor(xs[i])));
        by0 = std::min(by0, int(std::floor(ys[i])));
        bx1 = std::max(bx1, int(std::floor(xs[i])));
        by1 = std::max(by1, int(std::floor(ys[i])));
    }
    if (precise) bx1 += 1, by1 += 1;
    bx0 = std::max({bx0, s_da_x1, 0});
    by0 = std::max({by0, s_da_y1, 0});
    bx1 = std::min({bx1, s_da_x2, 1023});
    by1 = std::min({by1, s_da_y2, 511});
    if (bx0 <= bx1 && by0 <= by1) dirty_extend(s_pack_dirty, bx0, by0, bx1, by1);
    s_gpu_dirty = 1;
}

void textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1, uint32_t c1,
                       int x2, int y2, int u2, int v2, uint32_t c2, int clut_x, int clut_y, int texpage, int raw) {
    const TexSource t = decode_texpage(texpage, clut_x, clut_y);
    tex_prologue(t);
    if (s_ready) {
        float xs[3], ys[3], cs[3][3];
        triangle_positions(x0, y0, x1, y1, x2, y2, xs, ys);
        const uint32_t c[3] = {c0, c1, c2};
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++) cs[i][k] = float((c[i] >> (8 * k)) & 255) / 255.0f;
        int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        tex_triangle(xs, ys, us, vs, cs, t, raw, nullptr, s_pc_valid != 0);
    }
    s_pc_valid = s_pq_valid = 0;
}

uint32_t modulation() { return uint32_t(s_mod_r) | uint32_t(s_mod_g) << 8 | uint32_t(s_mod_b) << 16; }

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int clut_x, int clut_y, int texpage) {
    const uint32_t m = modulation();
    textured_triangle(x0, y0, u0, v0, m, x1, y1, u1, v1, m, x2, y2, u2, v2, m, clut_x, clut_y, texpage, s_mod_raw);
}

void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                       int texpage, int raw) {
    textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y, texpage, raw);
}

// Limits of a rectangle axis from its start and (exclusive) end texel; a mirrored axis shifts its coordinates by 1.
void rect_axis(int& s, int& e, int& lo, int& hi) {
    hi = std::max(s, e);
    lo = std::min(s, e);
    if (e > s && lo < hi) hi -= 1;
    if (e < s && lo < hi) lo += 1;
    block_rule(lo, hi);
    if (e < s) s += 1, e += 1;
}

void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                   int texpage) {
    if (w < 1 || h < 1) return;
    const TexSource t = decode_texpage(texpage, clut_x, clut_y);
    tex_prologue(t);
    if (!s_ready) return;
    int lim[4];
    rect_axis(u0, u1, lim[0], lim[2]);
    rect_axis(v0, v1, lim[1], lim[3]);
    const float c[3] = {float(s_mod_r) / 255.0f, float(s_mod_g) / 255.0f, float(s_mod_b) / 255.0f};
    const float cs[3][3] = {{c[0], c[1], c[2]}, {c[0], c[1], c[2]}, {c[0], c[1], c[2]}};
    const float fx = float(x), fy = float(y), fx2 = float(x + w), fy2 = float(y + h);
    const int saved_pq = s_pq_valid;
    s_pq_valid = 0;  // rectangles are never perspective-corrected
    const float xs1[3] = {fx, fx2, fx}, ys1[3] = {fy, fy, fy2};
    int us1[3] = {u0, u1, u0}, vs1[3] = {v0, v0, v1};
    tex_triangle(xs1, ys1, us1, vs1, cs, t, s_mod_raw, lim, false);
    if (s_ready) {
        const float xs2[3] = {fx2, fx, fx2}, ys2[3] = {fy, fy2, fy2};
        int us2[3] = {u1, u0, u1}, vs2[3] = {v0, v1, v1};
        tex_triangle(xs2, ys2, us2, vs2, cs, t, s_mod_raw, lim, false);
    }
    s_pq_valid = saved_pq;
}

void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage) {
    vkb_draw_textured_rect_scaled(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage);
}

// ---- draw state ----

void vkb_init(uint16_t* vram) {
    s_vram = vram;
    sw_renderer_init(vram);
}
int vkb_set_scale(int scale) {
    if (scale >= 1 && scale <= 4) s_scale = scale;
    return s_scale;
}
int vkb_scale() { return s_scale; }
void vkb_set_texture_filter(int on) { s_texfilter = on != 0; }
int vkb_texture_filter() { return s_texfilter; }
void vkb_set_semi_transparency(int enable, int mode) {
    s_semi_en = enable != 0;
    s_semi_mode = mode & 3;
}
void vkb_set_mask_bits(int set, int check) {
    s_mask_set = set != 0;
    s_mask_check = check != 0;
}
void vkb_set_texture_window(uint32_t value) {
    s_tw_mask_x = int(value & 31);
    s_tw_mask_y = int((value >> 5) & 31);
    s_tw_off_x = int((value >> 10) & 31);
    s_tw_off_y = int((value >> 15) & 31);
}
void vkb_set_color_modulation(int r, int g, int b, int raw) {
    s_mod_r = r, s_mod_g = g, s_mod_b = b;
    s_mod_raw = raw != 0;
}
void vkb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    s_pc_valid = valid != 0;
    if (!s_pc_valid) return;
    const float k = 1.0f / 65536.0f;
    s_pc_x[0] = float(x0) * k, s_pc_x[1] = float(x1) * k, s_pc_x[2] = float(x2) * k;
    s_pc_y[0] = float(y0) * k, s_pc_y[1] = float(y1) * k, s_pc_y[2] = float(y2) * k;
}
void vkb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    s_pq_valid = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    s_pq[0] = q0, s_pq[1] = q1, s_pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}
void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
    if (x1 != s_da_x1 || y1 != s_da_y1 || x2 != s_da_x2 || y2 != s_da_y2) {
        flush_tex_batch();
        flush_geometry();
    }
    s_da_x1 = x1, s_da_y1 = y1, s_da_x2 = x2, s_da_y2 = y2;
}
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = s_da_x1;
    if (y1) *y1 = s_da_y1;
    if (x2) *x2 = s_da_x2;
    if (y2) *y2 = s_da_y2;
}
void vkb_set_draw_offset(int, int) {}

// ---- wide surfaces ----

void flush_batches() {
    flush_tex_batch();
    flush_geometry();
}

void wide_free_all() {
    bool any = false;
    for (int i = 0; i < 4; i++) any = any || s_wide_img[i];
    if (any && s_queue) p_vkQueueWaitIdle(s_queue);
    for (int i = 0; i < 4; i++) {
        if (s_wide_fb[i]) p_vkDestroyFramebuffer(s_dev, s_wide_fb[i], nullptr);
        s_wide_fb[i] = VK_NULL_HANDLE;
        if (s_wide_img[i] || s_wide_mem[i]) destroy_image(s_wide_img[i], s_wide_mem[i], s_wide_view[i]);
        if (s_wide_ds_img[i] || s_wide_ds_mem[i]) destroy_image(s_wide_ds_img[i], s_wide_ds_mem[i], s_wide_ds_view[i]);
        s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
        s_wide_base[i] = -1;
    }
    s_wide_cur = -1;
}

int wide_surf_for(int base) {
    if (s_wide_w <= 0 || !s_ready) return -1;
    for (int i = 0; i < 4; i++)
        if (s_wide_img[i] && s_wide_base[i] == base) return i;
    int slot = -1;
    for (int i = 0; i < 4 && slot < 0; i++)
        if (!s_wide_img[i]) slot = i;
    if (slot < 0) return -1;
    const uint32_t w = uint32_t(s_wide_w * s_scale), h = 512u * uint32_t(s_scale);
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, kVramUsage, VK_IMAGE_ASPECT_COLOR_BIT, &s_wide_img[slot],
                    &s_wide_mem[slot], &s_wide_view[slot]) ||
        !make_image(s_ds_format, w, h, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_wide_ds_img[slot],
                    &s_wide_ds_mem[slot], &s_wide_ds_view[slot]) ||
        !(s_wide_fb[slot] = framebuffer(s_rpass, {s_wide_view[slot], s_wide_ds_view[slot]}, w, h)))
        return -1;
    VkCommandBuffer cmd = get_work_cb();
    if (!cmd) return -1;
    s_wide_layout[slot] = VK_IMAGE_LAYOUT_UNDEFINED;
    clear_color(cmd, s_wide_img[slot], s_wide_layout[slot], 0, 0, 0, 0);
    img_to_color(cmd, s_wide_img[slot], s_wide_layout[slot]);
    clear_depth_stencil(cmd, s_wide_ds_img[slot]);
    s_work_pending = 1;
    s_wide_base[slot] = base;
    return slot;
}

void wide_pass_begin(VkCommandBuffer cmd) {
    const int i = s_wide_cur;
    s_perf_cur.wide += 1;
    img_to_color(cmd, s_wide_img[i], s_wide_layout[i]);
    begin_pass_on(cmd, s_wide_img[i], s_wide_ds_img[i], s_wide_fb[i], uint32_t(s_wide_w * s_scale), 512u * s_scale);
    set_viewport(cmd, float(s_wide_w * s_scale), float(512 * s_scale));
    const int y = std::max(s_da_y1, 0);
    set_scissor(cmd, s_view_pad_left * s_scale, y * s_scale, (s_wide_w - s_view_pad_left - s_view_pad_right) * s_scale,
                std::max(0, std::min(s_da_y2, 511) - y + 1) * s_scale);
}

void vkb_wide_configure(int width, int offset) {
    if (!s_ready || (width == s_wide_w && offset == s_wide_offset)) return;
    flush_batches();
    if (width <= 0) {
        wide_free_all();
        s_wide_w = s_wide_offset = 0;
        return;
    }
    if (width != s_wide_w) wide_free_all();
    s_wide_w = width;
    s_wide_offset = offset;
}

void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    const int on = enabled != 0;
    if (!on) shift = pad_left = pad_right = 0;
    if (on == s_view_enabled && shift == s_view_shift && pad_left == s_view_pad_left && pad_right == s_view_pad_right)
        return;
    flush_batches();
    s_view_enabled = on, s_view_shift = shift, s_view_pad_left = pad_left, s_view_pad_right = pad_right;
}

int vkb_wide_set_target(int base) {
    if (!s_ready) {
        s_wide_cur = -1;
        return -1;
    }
    if (s_wide_cur < 0 || s_wide_base[s_wide_cur] != base) {
        flush_batches();
        s_wide_cur = wide_surf_for(base);
    }
    s_wide_cur_base = base;
    return s_wide_cur;
}

void vkb_wide_disable_target() {
    if (s_wide_cur < 0) return;
    flush_batches();
    s_wide_cur = -1;
}

// Fills rows of a surface (all columns, or the margins of sides bits 0 and 1) with a colour and its mask bit.
void wide_fill(int base, int y, int h, uint16_t colour, int sides, bool margins) {
    if (!s_ready || s_wide_w <= 0 || (margins && s_wide_offset <= 0)) return;
    flush_batches();
    const int slot = wide_surf_for(base);
    if (slot < 0) return;
    s_perf_cur.wclr += 1;
    const int top = std::max(0, y * s_scale), bottom = std::min(512 * s_scale, (y + h) * s_scale);
    if (top >= bottom) return;
    const int m = s_wide_offset * s_scale, width = s_wide_w * s_scale;
    if (margins && 2 * m >= width) return;
    VkCommandBuffer cmd = get_work_cb();
    if (!cmd) return;
    img_to_color(cmd, s_wide_img[slot], s_wide_layout[slot]);
    begin_pass_on(cmd, s_wide_img[slot], s_wide_ds_img[slot], s_wide_fb[slot], uint32_t(width), 512u * s_scale);
    VkClearAttachment att[2]{};
    att[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    att[0].colorAttachment = 0;
    float c[3];
    colour15(colour, c);
    att[0].clearValue.color = {{c[0], c[1], c[2], (colour & 0x8000) ? 1.0f : 0.0f}};
    att[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    att[1].clearValue.depthStencil = {0.0f, (colour & 0x8000) ? 1u : 0u};
    VkClearRect rects[2];
    uint32_t n = 0;
    const uint32_t rows = uint32_t(bottom - top);
    if (!margins) rects[n++] = {{{0, top}, {uint32_t(width), rows}}, 0, 1};
    if (margins && (sides & 1)) rects[n++] = {{{0, top}, {uint32_t(m), rows}}, 0, 1};
    if (margins && (sides & 2)) rects[n++] = {{{width - m, top}, {uint32_t(m), rows}}, 0, 1};
    if (n) p_vkCmdClearAttachments(cmd, 2, att, n, rects);
    p_vkCmdEndRenderPass(cmd);
    s_work_pending = 1;
}

void vkb_wide_clear(int base, int y, int h, uint16_t colour) { wide_fill(base, y, h, colour, 0, false); }
void vkb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
    wide_fill(base, y, h, colour, sides, true);
}

int vkb_render_wide_display(uint32_t* out, int stride, int base, int y, int h) {
    if (!s_ready || s_wide_w <= 0) return 0;
    int slot = -1;
    for (int i = 0; i < 4; i++)
        if (s_wide_img[i] && s_wide_base[i] == base) slot = i;
    if (slot < 0) return 0;
    flush_cpu_upload();
    flush_batches();
    const int top = std::max(0, y * s_scale);
    const int rows = std::min(h * s_scale, 512 * s_scale - top), width = s_wide_w * s_scale;
    if (rows <= 0) return 0;
    VkBuffer buf;
    VkDeviceMemory mem;
    void* map;
    if (!make_staging(VkDeviceSize(width) * rows * 4, &buf, &mem, &map)) return 0;
    VkCommandBuffer cmd = get_work_cb();
    if (!cmd) {
        staging_release(buf, mem);
        return 0;
    }
    img_to_src(cmd, s_wide_img[slot], s_wide_layout[slot]);
    const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, top, 0},
                                   {uint32_t(width), uint32_t(rows), 1}};
    p_vkCmdCopyImageToBuffer(cmd, s_wide_img[slot], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
    img_to_color(cmd, s_wide_img[slot], s_wide_layout[slot]);
    s_work_pending = 1;
    vk_gpu_sync_internal();
    const uint8_t* px = static_cast<const uint8_t*>(map);
    for (int r = 0; r < rows; r++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(r) * stride);
        for (int x = 0; x < width; x++) {
            const uint8_t* p = px + (size_t(r) * width + x) * 4;
            row[x] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    }
    staging_release(buf, mem);
    return width * rows;
}

// ---- presentation ----

struct Rect {
    int x0, y0, x1, y1;
};

Rect letterbox(int num, int den) {
    const int w = int(s_sc_extent.width), h = int(s_sc_extent.height);
    const int a = den * w / num;
    if (h < a) {
        const int width = num * h / den, x0 = (w - width) / 2;
        return {x0, 0, x0 + width, h};
    }
    const int y0 = (h - a) / 2;
    return {0, y0, w, y0 + a};
}

void close_record() {
    s_perf_cur.f = s_present_idx++;
    s_perf_cur.qpc = perf_now();
    s_perf_ring[s_perf_head % 256] = s_perf_cur;
    s_perf_head++;
    s_perf_cur = {};
}

// Waits for the GPU to let go of the swapchain and builds it again at the window's current size and the present mode
// requested now; without one (the window has no area) presents skip frames.
void rebuild_swapchain() {
    s_swapchain_stale = false;
    p_vkDeviceWaitIdle(s_dev);
    pp_release_swapchain();
    if (s_swapchain) p_vkDestroySwapchainKHR(s_dev, s_swapchain, nullptr);
    s_swapchain = VK_NULL_HANDLE;
    create_swapchain();
}

int acquire_present(VkImage* image, VkCommandBuffer* cmd, uint32_t* index, int* slot) {
    // A swapchain that no longer matches the window (the last frame was suboptimal) is rebuilt before the next one:
    // some window systems report a resize only that way. A rebuild that failed (the window had no area) is tried
    // again at each present; until then frames are skipped.
    if (s_swapchain_stale) rebuild_swapchain();
    if (!s_swapchain && !create_swapchain()) return 0;
    *slot = int(s_frame_idx & 1);
    p_vkWaitForFences(s_dev, 1, &s_fence[*slot], VK_TRUE, UINT64_MAX);
    const uint64_t start = perf_now();
    const VkResult r =
        p_vkAcquireNextImageKHR(s_dev, s_swapchain, UINT64_MAX, s_sem_acquire[*slot], VK_NULL_HANDLE, index);
    s_perf_cur.acquire_us += uint32_t(perf_now() - start);
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
        if (r == VK_SUBOPTIMAL_KHR) s_swapchain_stale = true;  // this image is still shown; the next frame rebuilds
        p_vkResetFences(s_dev, 1, &s_fence[*slot]);
        *cmd = s_cmd[*slot];
        p_vkResetCommandBuffer(*cmd, 0);
        VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        p_vkBeginCommandBuffer(*cmd, &bi);
        *image = s_sc_images[*index];
        return 1;
    }
    if (r == VK_ERROR_OUT_OF_DATE_KHR) rebuild_swapchain();
    return 0;
}

void sc_clear_black(VkCommandBuffer cmd, VkImage image) {
    const VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    b.srcAccessMask = b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    p_vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &b, 0, nullptr, 0,
                           nullptr);
}

void sc_to_transfer_dst(VkCommandBuffer cmd, VkImage image) {
    barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
}

// The shaders, samplers, sets and layout are made once per device; the render pass and the pipeline follow the
// swapchain (its format) and are made again after each rebuild.
bool pp_create() {
    if (!s_pp_pl) {
        s_pp_vert = SHADER(spv_present_vert);
        s_pp_frag = SHADER(spv_present_frag);
        if (!s_pp_vert || !s_pp_frag) return false;
        if (!(s_pp_near = sampler(VK_FILTER_NEAREST)) || !(s_pp_lin = sampler(VK_FILTER_LINEAR))) return false;
        if (!(s_pp_dsl =
                  set_layout({{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}})))
            return false;
        const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
        VkDescriptorPoolCreateInfo pci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        pci.maxSets = 2;
        pci.poolSizeCount = 1;
        pci.pPoolSizes = &size;
        if (p_vkCreateDescriptorPool(s_dev, &pci, nullptr, &s_pp_pool) != VK_SUCCESS) return false;
        if (!(s_pp_ds[0] = alloc_set(s_pp_pool, s_pp_dsl)) || !(s_pp_ds[1] = alloc_set(s_pp_pool, s_pp_dsl)))
            return false;
        if (!(s_pp_pl = pipeline_layout(s_pp_dsl, VK_SHADER_STAGE_FRAGMENT_BIT, 16))) return false;
    }

    VkAttachmentDescription att{};
    att.format = s_sc_format;
    att.samples = VK_SAMPLE_COUNT_1_BIT;
    att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    att.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkSubpassDependency deps[2]{};
    deps[0] = {VK_SUBPASS_EXTERNAL, 0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
               VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0};
    deps[1] = {0, VK_SUBPASS_EXTERNAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
               VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, 0};
    VkRenderPassCreateInfo rci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    rci.attachmentCount = 1;
    rci.pAttachments = &att;
    rci.subpassCount = 1;
    rci.pSubpasses = &sub;
    rci.dependencyCount = 2;
    rci.pDependencies = deps;
    if (p_vkCreateRenderPass(s_dev, &rci, nullptr, &s_pp_rp) != VK_SUCCESS) return false;

    const VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineColorBlendAttachmentState cba{};
    cba.colorWriteMask = 0xF;
    if (!(s_pp_pipe = build_pipeline(s_pp_vert, s_pp_frag, vin, nullptr, cba, 0.0f, s_pp_pl, s_pp_rp))) {
        s_pp_pipe = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Draws view's src rectangle (0..1 units) into dst of the swapchain image; 0 when the pass is unavailable.
int pp_draw(VkCommandBuffer cmd, uint32_t index, int slot, VkImageView view, int linear, const Rect& dst, const float src[4]) {
    if (s_pp_failed) return 0;
    if (!s_pp_pipe && !pp_create()) {
        s_pp_failed = 1;
        std::printf("vexlan: vulkan: present pass unavailable, using blit\n");
        std::fflush(stdout);
        return 0;
    }
    if (index >= 8 || index >= s_sc_count) return 0;
    if (!s_pp_views[index]) s_pp_views[index] = make_view(s_sc_images[index], s_sc_format, VK_IMAGE_ASPECT_COLOR_BIT);
    if (s_pp_views[index] && !s_pp_fbs[index])
        s_pp_fbs[index] = framebuffer(s_pp_rp, {s_pp_views[index]}, s_sc_extent.width, s_sc_extent.height);
    if (!s_pp_fbs[index]) return 0;
    const VkDescriptorImageInfo ii{linear ? s_pp_lin : s_pp_near, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = s_pp_ds[slot];
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
    VkClearValue clear{};
    clear.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = s_pp_rp;
    bi.framebuffer = s_pp_fbs[index];
    bi.renderArea = {{0, 0}, s_sc_extent};
    bi.clearValueCount = 1;
    bi.pClearValues = &clear;
    p_vkCmdBeginRenderPass(cmd, &bi, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport vp{float(dst.x0), float(dst.y0), float(dst.x1 - dst.x0), float(dst.y1 - dst.y0), 0, 1};
    p_vkCmdSetViewport(cmd, 0, 1, &vp);
    set_scissor(cmd, dst.x0, dst.y0, dst.x1 - dst.x0, dst.y1 - dst.y0);
    p_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pipe);
    p_vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pl, 0, 1, &s_pp_ds[slot], 0, nullptr);
    p_vkCmdPushConstants(cmd, s_pp_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, src);
    p_vkCmdDraw(cmd, 3, 1, 0, 0);
    p_vkCmdEndRenderPass(cmd);
    return 1;
}

void vk_osd_copy_rect(VkCommandBuffer cmd, VkImage image, const uint32_t* pixels, int w, int h, int x, int y,
                      VkDeviceSize offset) {
    if (w <= 0 || h <= 0 || !pixels) return;
    const int W = int(s_sc_extent.width), H = int(s_sc_extent.height);
    const int cw = x + w > W ? W - x : w, ch = y + h > H ? H - y : h;
    if (cw <= 0 || ch <= 0 || x < 0 || y < 0) return;
    std::memcpy(static_cast<uint8_t*>(s_osd_map) + offset, pixels, size_t(w) * h * 4);
    const VkBufferImageCopy region{offset, uint32_t(w), uint32_t(h), {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                                   {x, y, 0}, {uint32_t(cw), uint32_t(ch), 1}};
    p_vkCmdCopyBufferToImage(cmd, s_osd_buf, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

void draw_overlays(VkCommandBuffer cmd, VkImage image) {
    if (!s_overlay || !s_overlay->image) return;
    const uint32_t* px[4] = {};
    int w[4] = {}, h[4] = {};
    bool any = false;
    VkDeviceSize bytes = 0;
    for (int layer = 0; layer < 4; layer++) {
        if (!s_overlay->image(layer, &px[layer], &w[layer], &h[layer]) || !px[layer] || w[layer] < 1 || h[layer] < 1) {
            px[layer] = nullptr;
            continue;
        }
        any = true;
        bytes += VkDeviceSize(w[layer]) * h[layer] * 4;
    }
    if (!any || (s_sc_format != VK_FORMAT_B8G8R8A8_UNORM && s_sc_format != VK_FORMAT_B8G8R8A8_SRGB)) return;
    if (s_osd_cap < bytes) {
        p_vkQueueWaitIdle(s_queue);
        free_host_buffer(s_osd_buf, s_osd_mem);
        s_osd_cap = 0;
        if (!host_buffer(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &s_osd_buf, &s_osd_mem, &s_osd_map)) return;
        s_osd_cap = bytes;
    }
    const int W = int(s_sc_extent.width), H = int(s_sc_extent.height);
    const float slide = s_overlay->slide ? s_overlay->slide() : 1.0f;
    VkDeviceSize offset = 0;
    for (int layer = 0; layer < 4; layer++) {
        if (!px[layer]) continue;
        int x = 8, y = 8;
        if (layer == 1) {
            x = w[1] + 8 < W ? W - w[1] - 8 : 8;
            y = h[1] < H ? (H - h[1]) / 2 : 8;
        } else if (layer == 2) {
            x = w[2] < W ? (W - w[2]) / 2 : 0;
            y = H - int(float(h[2]) * slide + 0.5f);
        } else if (layer == 3) {
            x = w[3] < W ? (W - w[3]) / 2 : 0;
            y = h[3] < H ? (H - h[3]) / 2 : 0;
        }
        vk_osd_copy_rect(cmd, image, px[layer], w[layer], h[layer], x, y, offset);
        offset += VkDeviceSize(w[layer]) * h[layer] * 4;
    }
}

void finish_present(VkCommandBuffer cmd, VkImage image, uint32_t index, int slot) {
    draw_overlays(cmd, image);
    if (s_overlay && s_overlay->done) s_overlay->done();
    barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0);
    p_vkEndCommandBuffer(cmd);
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &s_sem_acquire[slot];
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &s_sem_render[slot];
    p_vkQueueSubmit(s_queue, 1, &si, s_fence[slot]);
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &s_sem_render[slot];
    pi.swapchainCount = 1;
    pi.pSwapchains = &s_swapchain;
    pi.pImageIndices = &index;
    const uint64_t start = perf_now();
    psx_video_telemetry_compose(3, uint32_t(s_scale), 0, 0, s_sc_extent.width, s_sc_extent.height, 0, 0);
    latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    const VkResult presented = p_vkQueuePresentKHR(s_queue, &pi);
    latency_ring_mark(LATENCY_MARK_SWAP_END);
    psx_video_telemetry_present(presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR ? 1 : 0);
    if (presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR) s_swapchain_stale = true;
    s_perf_cur.present_us += uint32_t(perf_now() - start);
    s_frame_idx++;
}

void blit_image(VkCommandBuffer cmd, VkImage src, int sx0, int sy0, int sx1, int sy1, VkImage dst, const Rect& d, int linear) {
    VkImageBlit b{};
    b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.srcOffsets[0] = {sx0, sy0, 0};
    b.srcOffsets[1] = {sx1, sy1, 1};
    b.dstOffsets[0] = {d.x0, d.y0, 0};
    b.dstOffsets[1] = {d.x1, d.y1, 1};
    p_vkCmdBlitImage(cmd, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b,
                     linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

void submit_pending_work() {
    flush_cpu_upload();
    flush_batches();
    vk_gpu_sync_internal();
}

void cpres_cache_free() {
    if (s_cpres_img || s_cpres_imem) {
        VkImageView none = VK_NULL_HANDLE;
        destroy_image(s_cpres_img, s_cpres_imem, none);
    }
    if (s_cpres_buf) staging_destroy(s_cpres_buf, s_cpres_mem);
    s_cpres_buf = VK_NULL_HANDLE;
    s_cpres_mem = VK_NULL_HANDLE;
    s_cpres_map = nullptr;
    s_cpres_w = s_cpres_h = 0;
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

void present_black() {
    VkImage image;
    VkCommandBuffer cmd;
    uint32_t index;
    int slot;
    if (!acquire_present(&image, &cmd, &index, &slot)) return;
    sc_to_transfer_dst(cmd, image);
    sc_clear_black(cmd, image);
    finish_present(cmd, image, index, slot);
    close_record();
}

// ---- display conversion ----

int vkb_render_display(uint32_t* out, int stride, int x, int y, int w, int h) {
    readback_vram();
    return sw_render_display(out, stride, x, y, w, h);
}
int vkb_render_display_hires(uint32_t* out, int stride, int x, int y, int w, int h) {
    readback_vram();
    return sw_render_display_hires(out, stride, x, y, w, h);
}

}  // namespace

extern "C" {

const gpu_backend_ops VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    nullptr,  // no dithering
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_view,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr,  // wide_dump_full
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    nullptr,  // wide_feedback_rect
};

// Without a window system to draw into the backend is unavailable, as with OpenGL.
const gpu_backend_ops* vk_backend_get(void) { return s_platform ? &VK_BACKEND : nullptr; }

void vk_renderer_set_platform(const VkPlatformOps* ops) { s_platform = ops; }
void vk_renderer_set_overlay_hooks(const VkOverlayHooks* hooks) { s_overlay = hooks; }

int vk_renderer_init_context(void* window) {
    if (s_ctx_ok) return 1;
    if (init_context(window)) return 1;
    // A failed creation leaves nothing behind: the frontend neither shuts down nor retries.
    if (s_dev && !p_vkCmdClearAttachments) {
        if (p_vkDestroyDevice) p_vkDestroyDevice(s_dev, nullptr);
        s_dev = VK_NULL_HANDLE;
    }
    destroy_everything();
    if (s_platform && s_platform->unload_library) s_platform->unload_library();
    return 0;
}

void vk_renderer_shutdown(void) {
    if (!s_dev) return;
    destroy_everything();
    if (s_platform && s_platform->unload_library) s_platform->unload_library();
}

void vk_renderer_set_present_mode(int interval) { s_present_mode_req = interval; }
int vk_renderer_ready(void) { return s_ctx_ok && s_ready; }

void vk_renderer_sync_cpu(void) {
    if (s_ctx_ok) readback_vram();
}

void vk_renderer_restage_vram_after_savestate(void) {
    if (!s_ctx_ok || !s_vram) return;
    s_up_nrects = 0;
    s_depth24_skip_up = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    if (gpu_display_is_depth24()) s_depth24_skip_up = 1;
}

void vk_renderer_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    s_aspect_num = num;
    s_aspect_den = den;
}

int vk_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3) {
    if (!s_ctx_ok) return 0;
    submit_pending_work();
    VkImage image;
    VkCommandBuffer cmd;
    uint32_t index;
    int slot;
    if (!acquire_present(&image, &cmd, &index, &slot)) return 1;
    const Rect dst = force_4_3 ? letterbox(4, 3) : letterbox(s_aspect_num, s_aspect_den);
    img_to_read(cmd, s_vram_img, s_vram_layout);
    const float src[4] = {float(x) / 1024.0f, float(y) / 512.0f, float(x + w) / 1024.0f, float(y + h) / 512.0f};
    const int drawn = pp_draw(cmd, index, slot, s_vram_view, linear, dst, src);
    img_to_src(cmd, s_vram_img, s_vram_layout);
    if (!drawn) {
        sc_to_transfer_dst(cmd, image);
        sc_clear_black(cmd, image);
        const int s = s_scale;
        blit_image(cmd, s_vram_img, x * s, y * s, (x + w) * s, (y + h) * s, image, dst, linear);
    }
    finish_present(cmd, image, index, slot);
    close_record();
    return 1;
}

void vk_renderer_present_blank(void) {
    if (!s_ctx_ok) return;
    flush_batches();
    vk_gpu_sync_internal();
    present_black();
}

void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int linear, int force_4_3) {
    if (!s_ctx_ok) return;
    if (!pixels || w < 1 || h < 1) {
        vk_renderer_present_blank();
        return;
    }
    flush_batches();
    vk_gpu_sync_internal();
    if (w != s_cpres_w || h != s_cpres_h) {
        p_vkQueueWaitIdle(s_queue);
        cpres_cache_free();
        void* map = nullptr;
        if (!make_staging(VkDeviceSize(w) * h * 4, &s_cpres_buf, &s_cpres_mem, &map) ||
            create_image(VK_FORMAT_B8G8R8A8_UNORM, uint32_t(w), uint32_t(h),
                         VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, &s_cpres_img, &s_cpres_imem)) {
            cpres_cache_free();
            present_black();
            return;
        }
        s_cpres_map = map;
        s_cpres_w = w;
        s_cpres_h = h;
        s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
    std::memcpy(s_cpres_map, pixels, size_t(w) * h * 4);
    VkImage image;
    VkCommandBuffer cmd;
    uint32_t index;
    int slot;
    if (!acquire_present(&image, &cmd, &index, &slot)) return;
    img_to(cmd, s_cpres_img, s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {uint32_t(w), uint32_t(h), 1}};
    p_vkCmdCopyBufferToImage(cmd, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    img_to_src(cmd, s_cpres_img, s_cpres_layout);
    sc_to_transfer_dst(cmd, image);
    sc_clear_black(cmd, image);
    Rect dst = force_4_3 ? letterbox(4, 3) : letterbox(s_aspect_num, s_aspect_den);
    if (h >= 1 && h <= 239) {
        const int hd = dst.y1 - dst.y0;
        const int hs = h * hd < 240 ? 1 : h * hd / 240;
        dst.y0 += (hd - hs) / 2;
        dst.y1 = dst.y0 + hs;
    }
    blit_image(cmd, s_cpres_img, 0, 0, w, h, image, dst, linear);
    finish_present(cmd, image, index, slot);
    p_vkQueueWaitIdle(s_queue);
    close_record();
}

int vk_renderer_present_wide(int base_x, int y, int h, int linear) {
    if (!s_ctx_ok || !s_ready || s_wide_w <= 0) return 0;
    int i = -1;
    for (int k = 0; k < 4 && i < 0; k++)
        if (s_wide_img[k] && s_wide_base[k] == base_x) i = k;
    if (i < 0) return 0;
    submit_pending_work();
    VkImage image;
    VkCommandBuffer cmd;
    uint32_t index;
    int slot;
    if (!acquire_present(&image, &cmd, &index, &slot)) return 1;
    const int visible = s_wide_w - 2 * s_wide_offset;
    const Rect dst = letterbox(4 * s_wide_w, 3 * (visible < 1 ? s_wide_w : visible));
    img_to_read(cmd, s_wide_img[i], s_wide_layout[i]);
    const float src[4] = {0.0f, float(y) / 512.0f, 1.0f, float(y + h) / 512.0f};
    const int drawn = pp_draw(cmd, index, slot, s_wide_view[i], linear, dst, src);
    img_to_color(cmd, s_wide_img[i], s_wide_layout[i]);
    if (!drawn) {
        sc_to_transfer_dst(cmd, image);
        sc_clear_black(cmd, image);
        img_to_src(cmd, s_wide_img[i], s_wide_layout[i]);
        const int s = s_scale;
        blit_image(cmd, s_wide_img[i], 0, std::max(0, y * s), s_wide_w * s, std::min((y + h) * s, 512 * s), image, dst,
                   linear);
        img_to_color(cmd, s_wide_img[i], s_wide_layout[i]);
    }
    finish_present(cmd, image, index, slot);
    close_record();
    return 1;
}

int vk_perf_json(char* buf, size_t size, int n) {
    if (!buf || size < 3) return 0;
    size_t len = size_t(std::snprintf(buf, size, "["));
    const uint64_t count = std::min<uint64_t>({s_perf_head, uint64_t(std::max(n, 0)), 256});
    for (uint64_t i = 0; i < count && len + 256 < size; i++) {
        const VkPerfRecord& r = s_perf_ring[(s_perf_head - count + i) % 256];
        const int wrote = std::snprintf(
            buf + len, size - len,
            "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,\"alloc_kb\":%u,"
            "\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,\"copy\":%u,\"geo\":%u,"
            "\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
            i ? "," : "", r.f, (unsigned long long)r.qpc, r.wait_us, r.acquire_us, r.present_us, r.alloc, r.alloc_kb,
            r.oneshot, r.submit, r.sync, r.pack, r.blit, r.upload, r.copy, r.geo, r.tex, r.wide, r.wclr);
        if (wrote < 0 || size_t(wrote) >= size - len) break;
        len += size_t(wrote);
    }
    if (len + 1 < size) {
        buf[len++] = ']';
        buf[len] = 0;
    }
    return int(len);
}

}  // extern "C"
