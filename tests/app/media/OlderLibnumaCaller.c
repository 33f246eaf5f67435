// A library built against libnuma's older interface, in which a node set is a fixed array rather
// than a `struct bitmask`: its call is bound to the older version of `numa_run_on_node_mask`, as a
// library compiled against libnuma 1.1 (or with its compatibility header) is.

// libnuma's older node set; libnuma reads at most 2048 bits of it (128 on x86).
typedef struct {
    unsigned long n[2048 / (8 * sizeof(unsigned long))];
} OlderNodeMask;

int olderRunOnNodeMask(const OlderNodeMask* nodes);
__asm__(".symver olderRunOnNodeMask, numa_run_on_node_mask@libnuma_1.1");

// Runs the calling thread on the CPUs of the nodes in `nodes`; what libnuma answers.
__attribute__((visibility("default"))) int runOnNodeMaskThroughOlderInterface(const OlderNodeMask* nodes) {
    return olderRunOnNodeMask(nodes);
}
