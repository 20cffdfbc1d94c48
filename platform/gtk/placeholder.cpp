// placeholder: removed once the backend lands
