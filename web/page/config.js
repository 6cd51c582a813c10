// The page's settings, for the group that hosts it. postUrl: an address to which the page also
// sends each stored Apply.frm with an HTTP POST (the record's 418 bytes as the body); empty
// sends nothing, and the applicant only downloads the file.
window.APPLYFORM_CONFIG = {
  postUrl: "",
};
