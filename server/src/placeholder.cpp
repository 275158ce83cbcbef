// Server modules live beside this file.
