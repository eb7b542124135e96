// Intake logic comes with the running of a voting.
