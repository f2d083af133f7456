#pragma once

// The developer-contact dialog: a contact card with a QR code and two ways to close it.

class QDialog;

// Builds the dialog without showing it (tests look at it; `author` runs it).
QDialog *create_author_dialog();

// Shows the developer-contact dialog modally; its result is not used.
void author();
