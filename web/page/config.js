// The page's settings, for the group that hosts it. postUrl: an address to which the page also
// sends each stored Apply.frm with an HTTP POST (the record's 418 bytes as the body), such as the
// https address of the group's applyinbox followed by /forms; empty sends nothing, and the
// applicant only downloads the file. Served by applyinbox itself, the page posts to that
// inbox's /forms whatever is set here.
window.APPLYFORM_CONFIG = {
  postUrl: "",
};
