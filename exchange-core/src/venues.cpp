#include "rr/venues.hpp"

#include <vector>

namespace rr {

namespace {

std::vector<VenueEntry>& registered() {
  static std::vector<VenueEntry> entries;
  return entries;
}

}  // namespace

const VenueEntry* find_venue(std::string_view lower_name) {
  for (const VenueEntry& entry : registered())
    if (entry.name == lower_name) return &entry;
  for (const VenueEntry& entry : kVenues)
    if (entry.name == lower_name) return &entry;
  return nullptr;
}

void register_venue(const VenueEntry& entry) {
  for (VenueEntry& known : registered()) {
    if (known.name == entry.name) {
      known = entry;
      return;
    }
  }
  registered().push_back(entry);
}

}  // namespace rr
