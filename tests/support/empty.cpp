// Keeps the support library non-empty while it has no sources of its own.
namespace orvane::test {
void support_library_anchor() {}
}  // namespace orvane::test
