// Client core sources follow in this folder.
