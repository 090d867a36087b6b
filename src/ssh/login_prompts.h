#pragma once

#include "ssh/login_questions.h"

class QWidget;

// Answers a connection thread's question on the GUI thread with the product's dialogs, parented
// to `parent`: the trust question (a trusted key is stored in the product's known_hosts), the
// warning of a refused key, and the password or passphrase prompt, which a saved secret of the
// profile spares and which saves what it is given when the user keeps it ticked.
LoginQuestions::Answer answer_login_question(QWidget* parent, const LoginQuestions::Question& question);

// Takes the open question of `questions`, if any, and answers it.
void answer_open_question(QWidget* parent, LoginQuestions& questions);
