/*
 * Passes encoded pictures to a sink in sequence order. A picture that arrives before its turn
 * waits in a map keyed by sequence until all earlier ones have been passed.
 */
#include "converter/job/picture_order.h"

namespace vidorra {

void PictureOrder::Deliver(uint64_t sequence, EncodedPicture picture, const Sink& sink) {
    if (sequence != m_next) {
        m_waiting.emplace(sequence, std::move(picture));
        return;
    }
    sink(picture);
    ++m_next;
    // The map is ordered, so its first entry is the smallest waiting sequence, and the loop stops
    // at the first gap: with m_next 3 and {4, 5, 7} waiting, delivering 3 passes 3, 4 and 5, and 7
    // waits with m_next at 6.
    for (auto it = m_waiting.begin(); it != m_waiting.end() && it->first == m_next; it = m_waiting.erase(it)) {
        sink(it->second);
        ++m_next;
    }
}

void PictureOrder::Clear() {
    m_next = 0;
    m_waiting.clear();
}

}  // namespace vidorra
