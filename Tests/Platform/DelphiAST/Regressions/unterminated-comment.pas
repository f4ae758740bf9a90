unit Broken;
interface
    { this comment
 never ends
