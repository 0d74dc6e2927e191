// Items as iCalendar VTODOs for calendar clients (CalDAV), written and read with libical:
//
//   content SUMMARY, timeMillis DUE (UTC; a DATE-only DUE is read as 23:59 that day in the
//   given zone), note DESCRIPTION, location LOCATION, importance PRIORITY (high 1, medium 5,
//   low 9; read back 1-4 high, 0 and 5 medium, 6-9 low), necessity CATEGORIES 必须 / 可选
//   (should: neither), completion STATUS:COMPLETED with COMPLETED, createdAt/updatedAt
//   CREATED/LAST-MODIFIED, repeat RRULE, pictures ATTACH with their URLs, and a VALARM at the
//   item's time.
//
// What a client sent that this does not map (other properties, parameters of mapped ones, other
// components, the calendar's VTIMEZONEs) is kept as the client's whole calendar text
// (Todo::caldav_extra) and given back: a mapped property whose value is unchanged goes out as the
// client wrote it, parameters and all; the others are taken from that text as they were.
//
// Pure functions of their arguments: safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "store/store.h"
#include "util/result.h"
#include "util/time_zone.h"

namespace vetrio::service {

// The UID of an item: the one a client gave it, else one derived from its id, which never changes.
std::string VtodoUid(const Todo& todo);

// The item as a whole iCalendar object (VCALENDAR with one VTODO), lines ended by CRLF.
// `picture_base`: the URL its pictures' ids are appended to for ATTACH ("https://host/api/images/").
std::string VtodoCalendar(const Todo& todo, std::string_view picture_base);

// What a client's calendar object says of an item: the mapped fields (content, time_millis,
// note, location, importance, necessity, completed_at, repeat, created_at when it has CREATED),
// caldav_uid (its UID) and caldav_extra (the text itself, normalised by libical). Other fields
// are left as a Todo's defaults. A kInvalid Failure, with a Chinese message, for text that is no
// calendar, holds no VTODO or more than one UID, or has no UID.
Result<Todo> ReadVtodo(std::string_view text, const TimeZone& zone);

}  // namespace vetrio::service
