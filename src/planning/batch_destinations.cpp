#include "planning/batch_destinations.h"

#include <string_view>
#include <unordered_map>

#include "support/byte_path.h"

namespace cinderwick {

void settle_taken_destinations(std::vector<OperationOutcome>& outcomes) {
    // Sources are canonical paths and destinations lie beside them, so
    // equal bytes mean one name.
    std::unordered_map<std::string_view, FileIdentity> sources;
    // A file that keeps its name frees none.
    for (const OperationOutcome& outcome : outcomes) {
        if (outcome && !paths_equal(outcome->source, outcome->destination)) {
            sources.emplace(outcome->source, outcome->source_identity);
        }
    }
    std::vector<std::size_t> refused;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i] || !outcomes[i]->destination_taken) continue;
        if (const auto holder = sources.find(outcomes[i]->destination); holder != sources.end()) {
            outcomes[i]->destination_holder = holder->second;
        } else {
            refused.push_back(i);
        }
    }
    // Refused only now, so that their sources counted as moving above.
    for (const std::size_t i : refused) {
        outcomes[i] = std::unexpected(OperationFailure{
            outcomes[i]->operation_id, std::string(final_component(outcomes[i]->destination)) + " already exists."});
    }
}

void split_outcomes(std::vector<OperationOutcome> outcomes, std::vector<PlannedRename>& plan,
                    std::vector<OperationFailure>& failures) {
    for (OperationOutcome& outcome : outcomes) {
        if (outcome) {
            plan.push_back(std::move(*outcome));
        } else {
            failures.push_back(std::move(outcome.error()));
        }
    }
}

}  // namespace cinderwick
