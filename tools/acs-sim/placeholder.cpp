// Replaced by the simulator sources.
namespace acssim {}
