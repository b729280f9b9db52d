// The core bundle has no code of its own; it only links the module libraries together.
namespace tarsen {
int CoreBundleMarker() { return 1; }
}  // namespace tarsen
