using extension edgeql_http;

module default {
    type Person {
        required name: str {
            constraint exclusive;
        }
    }

    type Call {
        required callID: int64 {
            constraint exclusive;
        }
        required appName: str;
        required startDate: datetime;
        endDate: datetime;
        summary: str;
        multi participants: Person;
    }
}
