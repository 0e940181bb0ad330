// ALSA's PCMs of the JACK plug-in (type "jack", as the ALSA plug-ins define
// "jack") make a client of the JACK server whenever they are opened, also
// when a listing of the sound cards only looks at them: a station that runs
// JACK for other programs would see the program join its graph at every
// start.  While the library leaves JACK alone (CONFIG_JACK 0) they are taken
// out of this process's ALSA configuration before each listing; with JACK
// wanted again they are put back.
#pragma once

namespace tessaron::alib::detail {

// Before ALSA's PCMs are listed or opened (PortAudio's start, the endpoint
// listing).  Not while another thread opens an ALSA PCM.  The first follows
// the library's CONFIG_JACK, the second iJack.
void FollowJackChoiceInAlsa();
void FollowJackChoiceInAlsa(bool iJack);

}  // namespace tessaron::alib::detail
