// The web panel.
