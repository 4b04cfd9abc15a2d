/* the match answer */
{"autoload": true, "sublist": [
  {"scid": "A1B2C3D4E5F6A7B8C9D0A1B2C3D4E5F6A7B8C9D0", "sname": ["Movie.chs.srt"], "language": ["chs"],
   "display": "Movie chs", "surl": ["http://127.0.0.1/sub/1.srt"], "svote": 5, "roffset": [1500.7]},
  {"scid": 42, "sname": ["a", "b"], "surl": ["http://127.0.0.1/sub/2.ass"]},
  {"sname": ["no id"]}
]}
