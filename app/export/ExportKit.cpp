/*
 * Adds up and words the transform faults, and thins out progress calls so that converting many
 * items doesn't flood the callback.
 */
#include "ExportKit.h"

namespace exporter {

void FaultCounts::Add(const FaultCounts& other) {
    for (size_t k = 0; k < byFault.size(); ++k) byFault[k] += other.byFault[k];
}

size_t FaultCounts::Total() const {
    size_t total = 0;
    // Starts at 1 because index 0 counts the items without a fault.
    for (size_t i = 1; i < byFault.size(); ++i) total += byFault[i];
    return total;
}

std::string FaultCounts::Describe() const {
    std::string text;
    for (size_t i = 1; i < byFault.size(); ++i) {
        if (byFault[i] == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(byFault[i]) + " " + gltf::FaultName(static_cast<gltf::TransformFault>(i));
    }
    return text;
}

std::string StrictRefusal(const FaultCounts& faults) {
    return std::to_string(faults.Total()) + " items are not a translation, rotation and scale (" + faults.Describe() +
           "); nothing written";
}

ProgressTeller::ProgressTeller(const ExportProgress& progress, size_t total) : m_progress(progress), m_total(total) {
    if (m_progress) m_progress(0, m_total);
}

void ProgressTeller::Reached(size_t done) {
    // With batches of 4096 items, a call goes out every 16th batch, at 65536, 131072 and so on.
    // The total itself is left to Finish, so it is told once.
    if (!m_progress || done >= m_total || done < m_told + kStep) return;
    m_told = done;
    m_progress(done, m_total);
}

void ProgressTeller::Finish() {
    if (m_progress && m_total > 0) m_progress(m_total, m_total);
}

}  // namespace exporter
