// The forms come with the application.
