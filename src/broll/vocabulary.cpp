/*
 * Holds the built-in label text and turns such text into an ordered list of distinct labels, then
 * joins that list with its vectors. The list's order is the link between the steps: the vectors
 * carry no label of their own, so position alone says which belongs to which. A caller must
 * therefore keep the list unchanged from parsing, through fetching the vectors, to the pairing.
 * The functions share just the constant text and keep no state between calls.
 */
#include "broll/vocabulary.hpp"

#include <unordered_set>

#include "common/text.hpp"
#include "common/text_parse.hpp"

namespace tobrel::broll {
namespace {

// Kept byte for byte: its labels and their order make the cache key of the label vectors.
constexpr std::string_view k_vocabulary = R"vocab(
# Production vocabulary: the labels from which B-roll bins are named.
#
# One label a line. Text after "#" is a comment; blank lines are skipped, and so is a
# label that repeats an earlier one ignoring letter case. A label names a bin in sentence
# case ("aerial of a city" becomes "Aerial of a city"; "3D printer" stays as it is).
#
# A cluster of clips takes the label nearest its mean picture when the match is close
# enough; clips that match no label go to "Other B-roll".
#
# Section names are for the reader only and take no part in sorting. The order of the
# labels decides ties and goes into the key of the cached label vectors: rewording or
# reordering a label means embedding them all afresh.

# Seed set
swimming pool
rooftop pool with palm trees
breakfast tray with juice and pastry
people playing a board game
woman on a cabana daybed
woman in a striped hat on the beach
small sailboat on the beach
beach loungers under umbrellas
hammock between palm trees
white convertible car by the marina
woman in a red dress in a garden
opening champagne on a dock
people boarding a yacht
sunbathing on a yacht deck
American flag on a boat
friends talking at sunset on a boat
close-up of a woman's face
palm trees and the sea
marina with boats docked
aerial of a yacht at sea
city skyline across the water
high-rise towers at sunset
luxury lobby interior
luxury lounge interior
pool at night
beach and ocean aerial
champagne on a table at sunset
balconies of a residential tower
aerial of the resort
people on the upper deck of a yacht
couple on a yacht
woman at the rail of a boat

# Interiors
living room interior
modern kitchen interior
bedroom interior
hotel room interior
office interior
open-plan office with desks
conference room
meeting around a table
reception desk
hallway or corridor
staircase
restaurant interior
bar counter with bottles
cafe interior
retail store interior
warehouse interior
factory floor
workshop with tools
classroom
library with bookshelves
gym with exercise equipment
church interior
museum gallery
theater or auditorium seating
recording studio
hospital corridor
hospital room with a patient bed
waiting room
elevator interior
bathroom interior

# Exteriors and architecture
house exterior
modern building exterior
office building exterior
glass facade of a building
apartment balconies
street with shops
city street at night
crosswalk with pedestrians
city skyline at dusk
suburban neighborhood
front door of a house
garden with flowers
backyard with a lawn
park with trees and paths
fountain in a plaza
bridge over a river
parking lot
construction site with cranes
building under construction
industrial site
farm buildings and fields
small town main street
historic stone building
medical building exterior with parking lot

# Aerials
aerial of a city
aerial of a coastline
aerial of a beach
aerial of a forest
aerial of a highway with traffic
aerial of farmland
aerial of mountains
aerial of a river
aerial of a building
aerial of a marina
aerial of a stadium
aerial of a neighborhood

# Vehicles and transport
car driving on a road
car interior with a driver
truck on a highway
bus in a city street
train passing
train station platform
airplane taking off
airport terminal
helicopter
motorcycle
bicycle rider
boat on the water
speedboat on the sea
cargo ship at a port
traffic at an intersection

# People, hands and faces
close-up of a face
close-up of a man's face
portrait of a person looking at the camera
person walking
people walking in a crowd
group of friends laughing
family at home
children playing
person sitting at a desk
woman looking at a computer screen
person talking on the phone
person reading a book
person writing by hand
hands typing on a keyboard
hands using a smartphone
hands holding a cup of coffee
hands shaking
hands working with tools
hands cooking food
person running outdoors
people dancing
audience clapping
person giving a presentation
doctor examining a patient
nurse with a patient
scientist in a laboratory

# Food and drink
food on a plate
chef cooking in a kitchen
vegetables on a cutting board
coffee being poured
glass of wine
cocktail at a bar
bread and pastries
fruit on a table
dinner table with guests
outdoor barbecue
market stall with produce

# Water
ocean waves
calm sea at sunset
river flowing
lake with mountains
waterfall
rain on a window
underwater shot
people swimming
surfer on a wave
dock with boats

# Crowds and events
crowd at a concert
crowd in a stadium
people at a party
wedding ceremony
outdoor festival
people at a conference
protest march
people at an airport

# Signage and screens
sign on a building
neon sign at night
logo on a wall
computer screen with data
phone screen close-up
television screen
whiteboard with writing
document on a desk
map on a table

# Machines and technology
CT scanner or MRI machine
x-ray room
medical equipment
robot arm in a factory
server room with racks
3D printer
drone flying
camera on a tripod
microphone close-up
engine close-up
assembly line

# Nature and landscape
mountain landscape
forest with tall trees
desert landscape
field of grass
flowers close-up
sunset over the horizon
sunrise
clouds moving in the sky
snow-covered landscape
autumn trees
tropical beach with palm trees
rocky coastline
animals in a field
birds flying
dog
horse

# Night and weather
city lights at night
stars in the night sky
fireworks
lightning storm
fog over a landscape
rain on a street
snow falling
sun through trees

# Sport
soccer game
basketball game
tennis match
golf course
runner on a track
cyclist on a road
yoga class
boxing gym
skiing down a slope
swimming race

# Construction and work
construction worker with a helmet
welding sparks
excavator digging
scaffolding on a building
architect looking at plans
architectural model
workers in a warehouse
forklift moving pallets
)vocab";

}  // namespace

// Drops the line break that follows the raw string's opening bracket, so the text starts at its
// first "#". The view points into a constant and stays valid for the whole run.
std::string_view production_vocabulary_text() { return k_vocabulary.substr(1); }

// Walks the text by shrinking a view from the front, one line a turn. A line break at the very end
// leaves the view empty and ends the loop, so it adds no extra line.
std::vector<std::string> read_vocabulary(std::string_view text) {
  std::vector<std::string> labels;
  // Holds lower-case forms for comparison, while the result keeps the spelling met first: "3D
  // printer" followed by "3d printer" gives just "3D printer". Letters outside ASCII are not
  // folded, so labels that differ in their case stay separate.
  std::unordered_set<std::string> seen;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line break. That case needs its own branch, because npos + 1 wraps
    // to 0 and would hand back the same text, looping without end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Lets text with CR LF endings give the same labels, and so the same cache key, as text with
    // LF alone.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The comment is cut before trimming so that the blanks in front of "#" go too: "dog  # pet"
    // becomes "dog". A line that starts with "#" becomes empty, and one without "#" is kept whole,
    // since npos reaches to its end. A label can therefore not contain "#".
    line = text::trim_unicode_view(line.substr(0, line.find('#')));
    // The empty test stands first, so blank lines do not enter the set. Insertion reports false
    // for a repeat, which does the lookup and the recording in one step.
    if (line.empty() || !seen.insert(lower_ascii(line)).second) continue;
    // Copies the characters, so the labels outlive the text they were read from.
    labels.emplace_back(line);
  }
  return labels;
}

std::vector<std::string> read_production_vocabulary() { return read_vocabulary(production_vocabulary_text()); }

// Takes the vectors by value so that their floats can be moved into the pairs; a caller who is
// done with the list can move it in and avoid a copy.
std::vector<VocabularyLabel> pair_labels_with_vectors(const std::vector<std::string>& labels,
                                                      std::vector<BrollVector> vectors) {
  std::vector<VocabularyLabel> pairs;
  // Stopping at the shorter list keeps both indexes in range: 230 labels with 228 vectors give 228
  // pairs, and the last two labels are left out. Moving an element out does not change the list's
  // size, so the limit holds throughout the loop.
  for (size_t i = 0; i < std::min(labels.size(), vectors.size()); ++i) pairs.push_back({labels[i], std::move(vectors[i])});
  return pairs;
}

}  // namespace tobrel::broll
