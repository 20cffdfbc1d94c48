// The ratings screen's date-range picker and its stylesheet, a chunk of their own that
// the screen imports the first time "Period" is chosen.
import flatpickr from 'flatpickr';
import 'flatpickr/dist/flatpickr.min.css';

export default flatpickr;
