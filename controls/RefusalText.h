#pragma once

// The reason the database gave for refusing a change, in the operator's words: the common causes
// in Japanese, naming the column and value where the engine names them; anything else as the
// engine's first line.

#include <QString>

namespace sorvanto {

// One line.
QString RefusalReason(const QString& engineText);
// The line above, then the engine's whole text when it says more.
QString RefusalDetails(const QString& engineText);

} // namespace sorvanto
